#include "lines/telnet/telnet_node.h"

#include <malloc.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>

#include "lines/server/node_start.h"
#include "lines/telnet/telnet_channel.h"
#include "call/call.h"
#include "call/call_texts.h"
#include "session/terminal_probe.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/system.h"
#include "term/terminal.h"

namespace {

constexpr int PROBE_TIMEOUT_MS = 2000;

}  // namespace

int run_telnet_node(NodeServer::Caller& caller, const std::string& system_dir) {
    install_node_stop_handler();
    // The password hash takes tens of MiB for a moment; kept out of the heap
    // it goes back to the system at once, instead of staying with each of
    // many waiting nodes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    TelnetChannel line(caller.fd);
    line.start();
    // The probe comes before the node: a connection that never answers
    // holds no node, only its place among its address's connections in
    // the login, which the server counts from the accept.
    System system;
    int status = 0;
    if (!open_node_system(caller, system_dir, system, status, told_on(line))) {
        ::shutdown(caller.fd, SHUT_WR);
        return status;
    }
    if (turned_away_banned(system, peer_host(caller.peer))) {
        line.send(std::string(call_text::BANNED) + "\r\n");
        ::shutdown(caller.fd, SHUT_WR);
        return 0;
    }
    CharsetSetting setting =
        parse_charset_setting(system.config.charset).value_or(CharsetSetting{});
    ProbeResult probe = probe_terminal(line, setting, PROBE_TIMEOUT_MS, node_stop_requested);
    std::unique_ptr<NodeClaim> claim = take_node(caller, system_dir, system, status, told_on(line));
    if (!claim) {
        ::shutdown(caller.fd, SHUT_WR);
        return status;
    }

    CallOptions options;
    options.line_name = "telnet";
    options.peer = peer_host(caller.peer);
    options.ansi = probe.terminal.ansi;
    options.charset_choosable = !setting.has_value();
    options.typeahead = std::move(probe.typeahead);
    options.terminal_type = [&line] { return line.codec().terminal_type(); };
    options.baud = system.config.baud;
    options.sent_before = line.data_bytes_sent();
    served_call_options(caller, options);
    Terminal terminal(probe.terminal.charset, /*console=*/false);
    CallResult result = run_call(system, line, terminal, options, std::move(claim));
    // The caller's terminal gets what is still in flight, then the line closes.
    ::shutdown(caller.fd, SHUT_WR);
    return node_exit_status(result);
}
