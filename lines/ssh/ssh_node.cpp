#include "lines/ssh/ssh_node.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "lines/server/node_start.h"
#include "lines/ssh/ssh_channel.h"
#include "lines/ssh/ssh_connection.h"
#include "lines/ssh/ssh_login.h"
#include "call/call.h"
#include "call/call_texts.h"
#include "session/terminal_probe.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/system.h"
#include "system/system_log.h"
#include "term/terminal.h"

namespace {

constexpr int PROBE_TIMEOUT_MS = 2000;
// How long a caller is kept to be told that the system cannot be opened
// (its configuration, with login_seconds, may be what failed).
constexpr int SYSTEM_ERROR_SECONDS = 30;

// For a caller that cannot be let in at all (the system cannot be
// opened): the key exchange is done only to say why.
class NobodyIn final : public SshGatekeeper {
public:
    Verdict password(const std::string&, std::string_view) override { return Verdict::HangUp; }
    bool key(const std::string&, ssh_key_struct*, bool) override { return false; }
    bool nothing(const std::string&) override { return false; }
    bool may_try() override { return false; }
    std::string hang_up_reason() override { return {}; }
};

void turn_away(NodeServer::Caller& caller, ssh_key_struct* host_key, std::string_view why) {
    NobodyIn nobody;
    SshConnection connection(caller.fd, nobody);
    auto deadline = monotonic_now() + std::chrono::seconds(SYSTEM_ERROR_SECONDS);
    if (connection.key_exchange(host_key, deadline, node_stop_requested)) connection.hang_up(why);
}

}  // namespace

int run_ssh_node(NodeServer::Caller& caller, const std::string& system_dir,
                 ssh_key_struct* host_key) {
    install_node_stop_handler();
    // As on telnet: the password hash's memory goes back to the system at
    // once instead of staying with each of many waiting nodes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    System system;
    int status = 0;
    if (!open_node_system(caller, system_dir, system, status, [&](NodeRefusal) {
            turn_away(caller, host_key, call_text::SYSTEM_ERROR);
        })) {
        return status;
    }
    std::string peer = peer_host(caller.peer);
    // Nothing for a banned address, not even the key exchange.
    if (turned_away_banned(system, peer)) return 0;

    // No node yet: the key exchange, the authentication and the shell
    // request together within login_seconds, each silent or slow connection
    // holding only its place among its address's connections in the login
    // (counted by the server from the accept).  Its log lines name no node.
    constexpr int node_less = SystemLog::NO_NODE;
    SshLogin login(system, peer, node_less);
    SshConnection connection(caller.fd, login);
    auto deadline = monotonic_now() + std::chrono::seconds(system.config.ssh_login_seconds);
    if (!connection.key_exchange(host_key, deadline, node_stop_requested)) {
        system.log->write(node_less,
                          "No SSH connection with " + caller.peer + ": " + connection.error());
        return 0;
    }
    switch (connection.open_shell(deadline, node_stop_requested)) {
        case SshConnection::Opened::Shell:
            break;
        case SshConnection::Opened::HungUp:
            connection.hang_up(login.hang_up_reason());
            return 0;
        case SshConnection::Opened::Refused:
            system.log->write(node_less, "Refused a command or subsystem from " + peer);
            connection.hang_up("");
            return 0;
        case SshConnection::Opened::Closed:
            system.log->write(node_less, "Line dropped during the login from " + peer);
            return 0;
        case SshConnection::Opened::TimedOut:
            connection.hang_up(call_text::GRACE_OVER);
            return 0;
        case SshConnection::Opened::Stopped:
            connection.hang_up(call_text::SHUTTING_DOWN);
            return 0;
    }

    // Authenticated, with a shell: now a node, or the reason there is none
    // on the caller's screen.
    std::unique_ptr<NodeClaim> claim =
        take_node(caller, system_dir, system, status, [&](NodeRefusal why) {
            switch (why) {
                case NodeRefusal::SystemError:
                    connection.hang_up(std::string(call_text::SYSTEM_ERROR) + "\r\n");
                    break;
                case NodeRefusal::BoardBusy:
                    connection.hang_up(std::string(call_text::BOARD_BUSY) + "\r\n");
                    break;
                case NodeRefusal::AllBusy:
                    connection.hang_up(NodeServer::ALL_NODES_BUSY);
                    break;
            }
        });
    if (!claim) return status;

    SshChannel line(connection);
    // Callers over SSH have today's terminals: UTF-8 unless the probe
    // shows otherwise or the sysop fixed it.
    CharsetSetting setting =
        parse_charset_setting(system.config.ssh_charset).value_or(CharsetSetting{});
    ProbeResult probe =
        probe_terminal(line, setting, PROBE_TIMEOUT_MS, node_stop_requested, Charset::Utf8);

    // The window follows the channel's pty size and window changes (the
    // line reports them; the host repaints after each).
    Terminal terminal(probe.terminal.charset, /*console=*/false);

    CallOptions options;
    options.line_name = "ssh";
    options.peer = peer;
    options.line_login = &login.line_login();
    options.ansi = probe.terminal.ansi;
    options.charset_choosable = !setting.has_value();
    options.typeahead = std::move(probe.typeahead);
    options.terminal_type = [&connection] { return connection.terminal_type(); };
    options.baud = system.config.baud;
    options.sent_before = line.data_bytes_sent();
    served_call_options(caller, options);
    CallResult result = run_call(system, line, terminal, options, std::move(claim));
    connection.hang_up("");
    return node_exit_status(result);
}
