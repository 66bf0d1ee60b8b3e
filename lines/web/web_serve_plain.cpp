// The web line over plain TCP: serve_stream for beast::tcp_stream, and
// nowhere else (its WebSocket's call is web_call_plain.cpp's).
#include <boost/beast/core/tcp_stream.hpp>

#include "lines/web/web_serve.h"
#include "lines/web/web_serve_stream.h"

namespace web_line {

template <>
void end_connection(net::io_context&, beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

int serve_plain(NodeServer::Caller& caller, const std::string& system_dir,
                const SystemConfig& config) {
    net::io_context io(1);
    tcp::socket socket(io);
    if (!adopt_socket(caller.fd, socket)) return 1;
    return serve_stream(io, beast::tcp_stream(std::move(socket)), caller.fd, caller, system_dir,
                        config);
}

}  // namespace web_line
