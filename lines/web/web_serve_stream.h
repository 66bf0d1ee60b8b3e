// One connection of the web worker over any stream `Next`
// (beast::tcp_stream, or an ssl_stream over one): requests read and
// answered as route() says, each within the time limits, and a call's
// opening handed to the worker, which forks the caller's node with the
// stream as it is (a TLS session's state goes along).  Included only by
// the stream files, each for its own `Next`: this is where Beast's HTTP
// code is instantiated, the heaviest code to compile after the
// WebSocket's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "lines/server/node_server.h"
#include "lines/web/web_channel.h"
#include "call/call_texts.h"
#include "lines/server/node_start.h"
#include "lines/web/web_route.h"
#include "lines/web/web_serve.h"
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
// one that takes too long.  For the node's process, where the call's line
// drives the io_context itself.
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

// A call's opening, its stream moved out of the worker's connection.
template <class Next>
class CallStartOn final : public WebCallStart {
public:
    CallStartOn(WorkerState& state, Next stream, Request req, std::string call_peer,
                std::string socket_peer, int fd)
        : state_(state), stream_(std::move(stream)), req_(std::move(req)),
          call_peer_(std::move(call_peer)), socket_peer_(std::move(socket_peer)), fd_(fd) {}
    int fd() const override { return fd_; }
    const std::string& socket_peer() const override { return socket_peer_; }
    int run(NodeServer::Caller& caller) override {
        // A banned address is answered in the call's node, before any
        // prompt: the worker opens no store.
        if (turned_away_banned(state_.system_dir, call_peer_)) {
            Response res =
                web_answer(http::status::forbidden, std::string(call_text::BANNED) + "\n");
            beast::get_lowest_layer(stream_).expires_after(REQUEST_WAIT);
            run_operation(state_.io,
                          [&](auto handler) { http::async_write(stream_, res, handler); });
            return 0;
        }
        std::unique_ptr<websocket::stream<Next>> ws =
            accept_websocket(state_.io, std::move(stream_), req_, state_.config);
        if (!ws) return 0;
        return run_call_on(state_.io, *ws, fd_, caller, state_.system_dir, call_peer_,
                           state_.config.web_idle_seconds);
    }

private:
    WorkerState& state_;
    Next stream_;
    Request req_;
    std::string call_peer_;
    std::string socket_peer_;
    int fd_;
};

template <class Next>
class WebSession final : public WebConnection,
                         public std::enable_shared_from_this<WebSession<Next>> {
public:
    static constexpr bool plain = std::is_same_v<Next, beast::tcp_stream>;

    WebSession(WorkerState& state, Next stream, std::string peer)
        : state_(state), stream_(std::move(stream)), peer_(std::move(peer)),
          host_(peer_host(peer_)) {
        fd_ = beast::get_lowest_layer(stream_).socket().native_handle();
        state_.connections.insert(this);
    }
    ~WebSession() override {
        state_.connections.erase(this);
        if (!state_.in_node) state_.connection_ended(host_);
    }

    void let_go() override {
        beast::get_lowest_layer(stream_).close();
        gone_ = true;
    }

    // TLS first where the stream has it, then the request.
    void start() {
        if constexpr (plain) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(request_wait(state_.config));
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (self->state_.in_node || ec) return;
                                        self->read();
                                    });
        }
    }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        beast::get_lowest_layer(stream_).expires_after(request_wait(state_.config));
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             self->on_read(ec);
                         });
    }

    void on_read(beast::error_code ec) {
        if (state_.in_node || gone_) return;
        if (ec) {
            // A connection that sent nothing, or not in time, is just closed.
            if (ec != http::error::end_of_stream && ec != beast::error::timeout) {
                send(web_answer(http::status::bad_request, "Bad request.\n"));
            }
            return;
        }
        Request req = parser_->release();
        Route what = route(req, *state_.page, state_.config, host_, reached_on_loopback(fd_));
        switch (what.action) {
            case Route::Action::Answer:
                send(std::move(what.response));
                return;
            case Route::Action::Health:
                state_.ask_health([self = this->shared_from_this(), req](const Health& health) {
                    if (self->state_.in_node || self->gone_) return;
                    self->send(health_answer(req, health, self->state_.config,
                                             self->state_.version));
                });
                return;
            case Route::Action::Call:
                beast::get_lowest_layer(stream_).expires_never();
                state_.calls.push_back(std::make_unique<CallStartOn<Next>>(
                    state_, std::move(stream_), std::move(req), what.peer, peer_, fd_));
                gone_ = true;  // the stream is the call's now
                return;
        }
    }

    void send(Response res) {
        response_ = std::move(res);
        beast::get_lowest_layer(stream_).expires_after(REQUEST_WAIT);
        http::async_write(stream_, response_,
                          [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              if (self->state_.in_node || self->gone_) return;
                              if (!ec && self->response_.keep_alive()) {
                                  self->read();
                                  return;
                              }
                              self->finish(ec);
                          });
    }

    // After the last answer: a TCP half-close, or TLS's close_notify first.
    void finish(beast::error_code ec) {
        if constexpr (plain) {
            (void)ec;
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        } else {
            if (ec) return;
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        }
    }

    WorkerState& state_;
    Next stream_;
    std::string peer_;
    std::string host_;
    int fd_ = -1;
    bool gone_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    Response response_;
};

}  // namespace web_line
