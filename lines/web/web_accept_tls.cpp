// The WebSocket's handshake over TLS: accept_websocket for its stream,
// and nowhere else.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lines/web/web_call_stream.h"

namespace web_line {

using Next = beast::ssl_stream<beast::tcp_stream>;

template std::unique_ptr<websocket::stream<Next>> accept_websocket(net::io_context& io,
                                                                   Next stream,
                                                                   const Request& req,
                                                                   const SystemConfig& config);

}  // namespace web_line
