#include "lines/telnet/telnet_node.h"

#include <malloc.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>

#include "lines/telnet/telnet_channel.h"
#include "session/call.h"
#include "session/call_texts.h"
#include "session/terminal_probe.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/system_files.h"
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
    SystemFiles files;
    try {
        files = open_system(system_dir, StoreCheck::Skip);
    } catch (const std::exception& e) {
        caller.report_node(-1);
        line.send(std::string(call_text::SYSTEM_ERROR) + "\r\n");
        // The sysop reads why in the log, where the refusal is.
        SystemLog(log_path(system_dir))
            .write(0, "Cannot take the call from " + caller.peer + ": " + e.what());
        std::fprintf(stderr, "pelorand serve: node: %s\n", e.what());
        return 1;
    }
    // The server learns the node before anything else happens on the line.
    std::unique_ptr<NodeClaim> claim = files.nodes->take();
    if (!claim) {
        caller.report_node(0);
        line.send(NodeServer::ALL_NODES_BUSY);
        ::shutdown(caller.fd, SHUT_WR);
        return 0;
    }
    caller.report_node(claim->node());

    CharsetSetting setting =
        parse_charset_setting(files.config.charset).value_or(CharsetSetting{});
    ProbeResult probe = detect_terminal(line, setting, PROBE_TIMEOUT_MS, node_stop_requested);

    CallOptions options;
    options.line_name = "telnet";
    options.peer = peer_host(caller.peer);
    options.ansi = probe.terminal.ansi;
    options.typeahead = std::move(probe.typeahead);
    options.caller_terminal = [&line] {
        TelnetCodec& codec = line.codec();
        return CallerTerminal{codec.terminal_type(), codec.width(), codec.height()};
    };
    options.baud = files.config.baud;
    options.keep_going = [](SessionHost&, std::string& reason) {
        if (!node_stop_requested()) return true;
        reason = call_text::SHUTTING_DOWN;
        return false;
    };
    options.sent_before = line.data_bytes_sent();
    Terminal terminal(probe.terminal.charset, /*console=*/false);
    run_call(files, line, terminal, options, std::move(claim));
    // The caller's terminal gets what is still in flight, then the line closes.
    ::shutdown(caller.fd, SHUT_WR);
    return 0;
}
