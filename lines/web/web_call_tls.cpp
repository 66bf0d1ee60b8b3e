// The call on a WebSocket over TLS: run_call_on (the WebSocket as a
// line, web_channel.h) for its stream, and nowhere else.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lines/web/web_call_stream.h"

namespace web_line {

using Next = beast::ssl_stream<beast::tcp_stream>;

template int run_call_on(net::io_context& io, websocket::stream<Next>& ws, int fd,
                         NodeServer::Caller& caller, const std::string& system_dir,
                         const std::string& peer, int idle_seconds);

}  // namespace web_line
