// The connection's work over any stream `Next` (beast::tcp_stream, or an
// ssl_stream over one): read one request and send route()'s answer, or
// hand the stream to the WebSocket and its call.  Included only by the stream
// files, each for its own `Next`: this is where Beast's HTTP code is
// instantiated, the heaviest code to compile after the WebSocket's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "lines/server/node_server.h"
#include "lines/web/web_channel.h"
#include "call/call_texts.h"
#include "lines/server/node_start.h"
#include "lines/web/web_route.h"
#include "system/login_failures.h"
#include "system/system_config.h"

namespace web_line {

using tcp = net::ip::tcp;

// How long a connection may take for the TLS handshake, for its request,
// and for taking our answer, at most; [web] idle_seconds when shorter.
inline constexpr std::chrono::seconds REQUEST_WAIT{10};
inline constexpr size_t HEADER_LIMIT = 8 * 1024;

inline std::chrono::seconds request_wait(const SystemConfig& config) {
    return std::min(REQUEST_WAIT, std::chrono::seconds(config.web_idle_seconds));
}

// Handlers run until the operation reports; the stream's own expiry ends
// one that takes too long.
template <class Start>
beast::error_code run_operation(net::io_context& io, Start start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    if (!run_until(io, monotonic_now() + 2 * REQUEST_WAIT,
                   [&] { return done; })) {
        return net::error::timed_out;
    }
    return result;
}

// The connection's socket, `fd` handed to Asio; false when it will not
// take it.
inline bool adopt_socket(int fd, tcp::socket& socket) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    beast::error_code ec;
    socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) return false;
    socket.set_option(tcp::no_delay(true), ec);
    return true;
}

// The end of a connection after our answer: each stream's file defines it
// for its own stream (a TCP half-close, or TLS's close_notify first).
template <class Next>
void end_connection(net::io_context& io, Next& stream);

template <class Next>
void respond(net::io_context& io, Next& stream, Response res) {
    beast::get_lowest_layer(stream).expires_after(REQUEST_WAIT);
    run_operation(io, [&](auto handler) { http::async_write(stream, res, handler); });
    end_connection(io, stream);
}

// The WebSocket's two parts, each as heavy to compile as the HTTP's:
// web_call_stream.h, instantiated by each stream's accept and call files
// (web_accept_plain.cpp, web_call_plain.cpp and their _tls twins).
//
// The WebSocket on `stream` for `req` (an upgrade that route() let
// through); none when the handshake fails.
template <class Next>
std::unique_ptr<websocket::stream<Next>> accept_websocket(net::io_context& io, Next stream,
                                                          const Request& req,
                                                          const SystemConfig& config);
// The call on an accepted WebSocket.
template <class Next>
int run_call_on(net::io_context& io, websocket::stream<Next>& ws, int fd,
                NodeServer::Caller& caller, const std::string& system_dir,
                const std::string& peer, int idle_seconds);

// Whether the connection came to a loopback address of this machine.
inline bool reached_on_loopback(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    if (local.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (local.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        // 127.x.x.x on a dual-stack socket
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// One request on a connection that is ready (TLS done where it is on).
template <class Next>
int serve_stream(net::io_context& io, Next stream, int fd, NodeServer::Caller& caller,
                 const std::string& system_dir, const SystemConfig& config) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(HEADER_LIMIT);
    beast::get_lowest_layer(stream).expires_after(request_wait(config));
    beast::error_code ec = run_operation(io, [&](auto handler) {
        http::async_read(stream, buffer, parser, handler);
    });
    if (ec) {
        // A connection that sent nothing, or not in time, is just closed.
        if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
            ec != net::error::timed_out) {
            respond(io, stream, web_answer(http::status::bad_request, "Bad request.\n"));
        }
        return 0;
    }
    const Request& req = parser.get();
    Route what = route(req, config, peer_host(caller.peer), reached_on_loopback(fd));
    if (what.action == Route::Action::Answer) {
        respond(io, stream, std::move(what.response));
        return 0;
    }

    if (turned_away_banned(system_dir, what.peer)) {
        respond(io, stream,
                web_answer(http::status::forbidden, std::string(call_text::BANNED) + "\n"));
        return 0;
    }
    std::unique_ptr<websocket::stream<Next>> ws =
        accept_websocket(io, std::move(stream), req, config);
    if (!ws) return 0;
    return run_call_on(io, *ws, fd, caller, system_dir, what.peer, config.web_idle_seconds);
}

}  // namespace web_line
