// What the web line answers a request, decided without a socket (as a
// table of cases can test it): the page or one of its files, the health
// check, a refusal, or the WebSocket of a call.  The web worker
// (web_worker_session.h) only reads the request, sends what this says and
// hands a call to a node.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lines/web/web_page.h"
#include "system/system_config.h"

namespace web_line {

namespace http = boost::beast::http;

// A body that shares a text kept elsewhere (the page's, built once), so
// that an answer copies nothing however often it is sent.
struct SharedTextBody {
    using value_type = std::shared_ptr<const std::string>;
    static std::uint64_t size(const value_type& text) { return text ? text->size() : 0; }
    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& text) : text_(text) {}
        void init(boost::beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            if (!text_ || text_->empty()) return boost::none;
            return std::make_pair(const_buffers_type(text_->data(), text_->size()), false);
        }

    private:
        const value_type& text_;
    };
};

// Only the header is read: no request of ours has a body.
using Request = http::request<http::empty_body>;
using Response = http::response<SharedTextBody>;

inline constexpr const char* SERVER_NAME = "Pelorand";

// Every answer of ours that is no page: our Server name, no sniffing, no
// caching, and the connection closed after it.
Response web_answer(http::status status, std::string body,
                    std::string_view type = "text/plain; charset=utf-8");

// The text of an answer's body (empty for none).
inline const std::string& body_text(const Response& res) {
    static const std::string none;
    return res.body() ? *res.body() : none;
}

struct Route {
    enum class Action {
        Answer,  // send `response`; keep the connection when it says so
        Health,  // answer with health_answer() once the store's state is known
        Call,    // accept the WebSocket and run a call for `peer`
    };
    Action action = Action::Answer;
    Response response;
    // The caller's address as the log and the login's limits count it.
    std::string peer;
};

// `GET /` is the page with the terminal and `GET /assets/<hash>.<ext>` its
// files (HEAD alike, each gzipped where Accept-Encoding takes it);
// `GET /healthz` the health check, with `[web] health`; `GET /ws` with a
// WebSocket upgrade is a call, once its Origin is the page's own or one the
// sysop allowed.  `socket_peer` is the address the connection came from
// (without its port); behind a trusted proxy, X-Forwarded-For's address
// stands for it.  `on_loopback`: the connection came to a loopback
// address, as every one does to a board that listens on loopback only;
// without a trusted proxy, its Host must then be a loopback one
// (loopback_host), and a WebSocket under any other is refused as a foreign
// Origin is.
Route route(const Request& req, const WebPage& page, const SystemConfig& config,
            const std::string& socket_peer, bool on_loopback);

// What this front end knows of the board, asked at most every few seconds.
struct Health {
    bool store = false;  // the store answered
    int nodes_in_use = 0;
    int nodes_free = 0;
};
// 200 with {"status": "ok", ...} while the store answers and a node is
// free; 503 with "busy" or "store_down" otherwise.  The program's version
// only with `[web] health_version`.
Response health_answer(const Request& req, const Health& health, const SystemConfig& config,
                       std::string_view version);

}  // namespace web_line
