// The WebSocket's parts of a connection over any stream `Next` (declared
// in web_serve_stream.h): the upgrade accepted, and the call run on the
// WebSocket as a line.  Included only by the accept and call files, each
// instantiating one part for its own `Next`: the handshake and the
// channel's reads, writes and pings are Beast's WebSocket code, each too
// heavy to compile together with the other.
#pragma once

#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "call/call.h"
#include "lines/server/node_start.h"
#include "lines/web/web_channel.h"
#include "lines/web/web_serve_stream.h"
#include "system/system.h"
#include "system/system_log.h"
#include "term/terminal.h"

namespace web_line {

inline constexpr const char* WEB_TERMINAL = "web";

template <class Next>
int run_call_on(net::io_context& io, websocket::stream<Next>& ws, int fd,
                NodeServer::Caller& caller, const std::string& system_dir,
                const std::string& peer, int idle_seconds) {
    WebChannel<Next> line(io, ws, fd, std::chrono::seconds(idle_seconds));
    System system;
    int status = 0;
    std::unique_ptr<NodeClaim> claim = start_node(caller, line, system_dir, system, status);
    if (!claim) {
        line.close();
        return status;
    }
    int node = claim->node();

    // The window follows the page's size messages (the line reports them;
    // the host repaints after each).
    Terminal terminal(Charset::Utf8, /*console=*/false);
    CallOptions options;
    options.line_name = "web";
    options.peer = peer;
    options.ansi = true;  // the page's terminal shows ANSI in UTF-8, always
    options.terminal_type = [] { return std::string(WEB_TERMINAL); };
    options.baud = system.config.baud;
    options.keep_going = until_node_stopped();
    options.sent_before = line.data_bytes_sent();
    options.server_summarises_login_ends = true;
    CallResult result = run_call(system, line, terminal, options, std::move(claim));
    int exit_status = node_exit_status(result);
    if (!line.refused_for().empty()) {
        system.log->write(node, "Web connection of " + peer + " closed: " + line.refused_for());
        exit_status = 0;  // a line of its own: the call is said in full
    }
    line.close();
    return exit_status;
}

template <class Next>
std::unique_ptr<websocket::stream<Next>> accept_websocket(net::io_context& io, Next stream,
                                                          const Request& req,
                                                          const SystemConfig& config) {
    auto ws = std::make_unique<websocket::stream<Next>>(std::move(stream));
    beast::get_lowest_layer(*ws).expires_never();  // the WebSocket keeps its own times
    ws->set_option(websocket::stream_base::timeout{
        request_wait(config), std::chrono::seconds(2 * config.web_idle_seconds), true});
    ws->set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::server, SERVER_NAME);
    }));
    ws->read_message_max(MESSAGE_MAX);
    if (run_operation(io, [&](auto handler) { ws->async_accept(req, handler); })) return nullptr;
    return ws;
}

}  // namespace web_line
