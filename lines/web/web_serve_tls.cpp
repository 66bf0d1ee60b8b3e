// The web line over TLS: the handshake, and serve_stream for an
// ssl_stream over beast::tcp_stream, and nowhere else (its WebSocket's
// call is web_call_tls.cpp's).
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>

#include "lines/web/web_serve.h"
#include "lines/web/web_serve_stream.h"

namespace web_line {

namespace ssl = net::ssl;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <>
void end_connection(net::io_context& io, TlsStream& stream) {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    run_operation(io, [&](auto handler) { stream.async_shutdown(handler); });
}

int serve_tls(NodeServer::Caller& caller, const std::string& system_dir,
              const SystemConfig& config, const TlsFiles& files) {
    net::io_context io(1);
    tcp::socket socket(io);
    if (!adopt_socket(caller.fd, socket)) return 1;
    beast::tcp_stream stream(std::move(socket));
    ssl::context context(ssl::context::tls_server);
    std::string error;
    if (!load_tls(context, files, error)) {
        refuse_web_call(caller, system_dir, error);
        return 1;
    }
    TlsStream secure(std::move(stream), context);
    beast::get_lowest_layer(secure).expires_after(request_wait(config));
    if (run_operation(io, [&](auto handler) {
            secure.async_handshake(ssl::stream_base::server, handler);
        })) {
        return 0;
    }
    return serve_stream(io, std::move(secure), caller.fd, caller, system_dir, config);
}

}  // namespace web_line
