// The web worker's connections over plain TCP: its session for
// beast::tcp_stream, and nowhere else (its WebSocket's handshake and call
// are web_accept_plain.cpp's and web_call_plain.cpp's).
#include <boost/beast/core/tcp_stream.hpp>

#include "lines/web/web_serve.h"
#include "lines/web/web_serve_stream.h"

namespace web_line {

void start_plain(WorkerState& state, tcp::socket socket, const std::string& peer) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto session =
        std::make_shared<WebSession<beast::tcp_stream>>(state, beast::tcp_stream(std::move(socket)), peer);
    session->start();
}

}  // namespace web_line
