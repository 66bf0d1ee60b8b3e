// What the web line answers a request, decided without a socket (as a
// table of cases can test it): the page, a refusal, or the WebSocket of a
// call.  The stream files (web_serve_plain.cpp, web_serve_tls.cpp) only
// read the request, send what this says and run the call.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

#include "system/system_config.h"

namespace web_line {

namespace http = boost::beast::http;

// Only the header is read: no request of ours has a body.
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

inline constexpr const char* SERVER_NAME = "Pelorand";

// Every answer of ours: our Server name, no sniffing, no caching, and the
// connection closed after it.
Response web_answer(http::status status, std::string body,
                    std::string_view type = "text/plain; charset=utf-8");

struct Route {
    enum class Action {
        Answer,  // send `response`, then close the connection
        Call,    // accept the WebSocket and run a call for `peer`
    };
    Action action = Action::Answer;
    Response response;
    // The caller's address as the log and the login's limits count it.
    std::string peer;
};

// `GET /` is the page with the terminal; `GET /ws` with a WebSocket upgrade
// is a call, once its Origin is the page's own or one the sysop allowed.
// `socket_peer` is the address the connection came from (without its
// port); behind a trusted proxy, X-Forwarded-For's address stands for it.
// `on_loopback`: the connection came to a loopback address, as every one
// does to a board that listens on loopback only; without a trusted proxy,
// its Host must then be a loopback one (loopback_host), and a WebSocket
// under any other is refused as a foreign Origin is.
Route route(const Request& req, const SystemConfig& config, const std::string& socket_peer,
            bool on_loopback);

}  // namespace web_line
