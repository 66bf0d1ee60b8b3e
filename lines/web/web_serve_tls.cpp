// The web worker's connections over TLS: the handshake and the session for
// an ssl_stream over beast::tcp_stream, and nowhere else (its WebSocket's
// handshake and call are web_accept_tls.cpp's and web_call_tls.cpp's).
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>

#include "lines/web/web_serve.h"
#include "lines/web/web_serve_stream.h"

namespace web_line {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

void start_tls(WorkerState& state, tcp::socket socket, const std::string& peer) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<WebSession<TlsStream>>(
        state, TlsStream(beast::tcp_stream(std::move(socket)), *state.tls), peer);
    session->start();
}

}  // namespace web_line
