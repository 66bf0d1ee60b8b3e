// `pelorand serve`: the node server for callers over telnet, SSH, the web
// and a door server's RLogin, one node process each.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cmd_serve.h"
#include "lines/server/node_server.h"
#include "lines/rlogin/rlogin_node.h"
#include "lines/ssh/host_key.h"
#include "system/code_key.h"
#include "lines/ssh/ssh_node.h"
#include "lines/telnet/telnet_node.h"
#include "lines/web/web_worker.h"
#include "system/system_config.h"
#include "system/login_connections.h"
#include "system/address_range.h"
#include "system/system.h"
#include "system/system_log.h"
#include "system/system_modes.h"
#include "base/unique_fd.h"

namespace {

struct ServeOptions {
    std::string telnet;  // ADDR, "off", or empty for the file's
    std::string ssh;
    std::string web;
    std::string rlogin;
    std::string listen;  // the older name of --telnet
    bool quiet = false;
};

// The sysop watching the server in a terminal sees each call come and go.
// The terminal is opened anew for that, so that its descriptor can be
// non-blocking without changing the one the shell shares: a terminal that
// is scrolled back or stopped with ^S loses lines instead of holding up
// the server and every node.
void show_events_on_terminal() {
    if (!isatty(STDERR_FILENO)) return;
    char name[256];
    if (ttyname_r(STDERR_FILENO, name, sizeof name) != 0) return;
    // Shown to as long as the process lives.
    static UniqueFd terminal;
    terminal.reset(::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (terminal) SystemLog::echo_events(terminal.get());
}

// Where a line listens: the option when given, else the file's; "off" on
// the command line and an empty address in the file serve nothing.
std::optional<std::string> address_of(const std::string& option, const std::string& from_file) {
    const std::string& text = option.empty() ? from_file : option;
    if (text.empty() || text == "off") return std::nullopt;
    return text;
}

int serve(const GlobalOptions& global, const ServeOptions& options) {
    std::string dir = resolve_system_dir(global.system_dir);
    SystemConfig config;
    std::string store_checked;
    SystemLog::warn_failures_on(-1);
    // The whole store is read once here, not by every node, and the
    // dummy hash made with the current cost before the first caller.
    auto started = std::chrono::steady_clock::now();
    int failed = with_system(global, StoreCheck::Quick, [&](System& system) {
        system.store->dummy_hash();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        store_checked = "Store checked: " + std::to_string(system.store->count()) + " users in " +
                        std::to_string(took.count()) + " ms";
        config = system.config;
        // A board made before its files were private, or changed by hand:
        // closed to others before the first caller, said once in the log.
        // The boards' RLogin secrets make pelorand.toml one of them.
        std::vector<std::string> secret_files = {host_key_path(dir), code_key_path(dir)};
        if (!system.config.rlogin_boards.empty()) secret_files.push_back(config_path(dir));
        std::vector<ModeChange> tightened = tighten_system_modes(dir, secret_files);
        if (!tightened.empty()) {
            system.log->write(0, "Closed to other users: " + describe(tightened));
        }
        // The callers' logins and failures would go unrecorded.
        if (std::string problem = system.log->problem(); !problem.empty()) {
            throw std::runtime_error(problem + "; not serving without a log");
        }
        return 0;
    }, "pelorand serve");
    if (failed != 0) return failed;
    struct Wanted {
        std::string line;
        std::string address;
        NodeServer::NodeMain node_main;
        // RLogin takes its boards' addresses alone, each board capped.
        NodeServer::Counted counted = NodeServer::Counted::AtAccept;
        NodeServer::Admit admit;
        // The web line's connections are its worker's, which forks a node
        // for a call alone; the node counts its caller in the login itself
        // (behind a proxy, the request says the caller's address).
        NodeServer::WorkerMain worker_main;
    };
    std::vector<Wanted> wanted;
    std::string telnet_option = options.telnet.empty() ? options.listen : options.telnet;
    if (auto address = address_of(telnet_option, config.listen)) {
        wanted.push_back({"telnet", *address, [dir](NodeServer::Caller& caller) {
                              return run_telnet_node(caller, dir);
                          }});
    }
    // The host key is loaded once, before the fork, so a node neither reads
    // the file nor can be told a different key than the one announced.
    std::shared_ptr<SshKey> host_key;
    if (auto address = address_of(options.ssh, config.ssh_listen)) {
        failed = report_failures([&] {
            HostKey loaded = load_or_create_host_key(dir);
            host_key = std::make_shared<SshKey>(std::move(loaded.key));
            std::cout << "pelorand serve: "
                      << (loaded.created ? "made the SSH host key " : "SSH host key ")
                      << host_key_description(host_key->get()) << std::endl;
            return 0;
        }, "pelorand serve");
        if (failed != 0) return failed;
        wanted.push_back({"ssh", *address, [dir, host_key](NodeServer::Caller& caller) {
                              return run_ssh_node(caller, dir, host_key->get());
                          }});
    }
    if (auto address = address_of(options.web, config.web_listen)) {
        // A certificate that every connection would refuse stops the start.
        bool tls = false;
        std::string error;
        if (!check_web_tls(config, dir, tls, error)) {
            std::cerr << "pelorand serve: " << error << "\n";
            return 1;
        }
        wanted.push_back({"web", *address, {}, NodeServer::Counted::ByNode, {},
                          [dir](NodeServer::Worker& worker) {
                              return run_web_worker(worker, dir, PELORAND_VERSION);
                          }});
    }
    if (auto address = address_of(options.rlogin, config.rlogin_listen)) {
        if (config.rlogin_boards.empty()) {
            std::cerr << "pelorand serve: no [[rlogin.boards]] row in pelorand.toml: every RLogin "
                         "connection is refused\n";
        }
        wanted.push_back({"rlogin", *address, [dir](NodeServer::Caller& caller) {
                              return run_rlogin_node(caller, dir);
                          }, NodeServer::Counted::AtAccept, rlogin_admission(config)});
    }
    if (wanted.empty()) {
        std::cerr << "pelorand serve: every line is off; nothing to serve\n";
        return 1;
    }

    // The server writes the log and keeps no store of its own for the
    // calls: every node opens its own after the fork.
    SystemLog log(log_path(dir));
    NodeServer server([&log](std::string_view line) { log.event(0, line); });
    server.logins_per_address = config.connections_per_address;
    server.logins_at_once = config.logins_at_once;
    ::mkdir((dir + "/nodes").c_str(), 0700);
    server.in_login_file = connections_in_login_path(dir);
    std::string never_throttle_problem;  // the configuration's check refused a bad list
    server.never_capped = parse_address_list(config.never_throttle, never_throttle_problem);
    for (Wanted& w : wanted) {
        std::string host;
        uint16_t port = 0;
        if (!parse_listen_address(w.address, host, port)) {
            std::cerr << "pelorand serve: not an address to listen on for " << w.line << ": "
                      << w.address << "\n";
            return 1;
        }
        std::string error;
        bool listening = w.worker_main
                             ? server.listen_by_worker(w.line, host, port,
                                                       std::move(w.worker_main), error)
                             : server.listen(w.line, host, port, std::move(w.node_main),
                                             error, w.counted, std::move(w.admit));
        if (!listening) {
            std::cerr << "pelorand serve: " << error << "\n";
            return 1;
        }
    }
    SystemLog::warn_failures_on(STDERR_FILENO);
    log.write(0, store_checked);
    // Nodes still on line now were left by a server that is gone, unless
    // another server holds the registry: told to stop at their next safe
    // point (SIGTERM, as a shutdown does), or only named.
    std::unique_ptr<NodeRegistry> registry = open_node_registry(dir, config);
    std::unique_ptr<ServerHold> hold = registry->hold_as_server();
    for (const NodeRegistry::Entry& e : registry->on_line()) {
        // Another front end's nodes run on another machine: their process
        // numbers mean nothing here.
        if (e.front_end != registry->front_end()) continue;
        std::string node =
            "Node " + std::to_string(e.node) + " (process " + std::to_string(e.pid) + ")";
        if (hold && !NodeRegistry::still_its_process(e)) {
            // The number may now be another process's: never signalled.
            log.write(0, node + ", left by a server that is gone: that process is not the "
                             "node's, not signalled");
        } else if (hold && ::kill(e.pid, SIGTERM) == 0) {
            log.write(0, node + ", left by a server that is gone, told to stop");
        } else {
            log.write(0, node + " is still running" +
                             (hold ? std::string() : ", served by another server of this system"));
        }
    }
    // A hold that a database session kept goes with the session (the
    // database restarted): taken again once the database is back, so that
    // the commands that must not run under a server still see this one.
    bool hold_lost = false;
    server.every_second = [&] {
        if (!hold_lost) {
            if (!hold || hold->still_held()) return;
            hold_lost = true;
            hold.reset();
            log.write(0, "The server's hold on the registry was lost with its database "
                         "session; taking it again when the database is back");
        }
        try {
            registry = open_node_registry(dir, config);
            hold = registry->hold_as_server();
        } catch (const std::exception&) {
            return;  // still away: the next second tries again
        }
        hold_lost = false;
        log.write(0, hold ? "The server's hold on the registry is taken again"
                          : "The server's hold on the registry is another server's now");
    };
    return server.run([&] {
        for (const Wanted& w : wanted) {
            std::string bound = server.bound_address(w.line);
            log.write(0, "Listening on " + bound + " for " + w.line + " callers, " +
                             std::to_string(config.nodes) + " nodes");
            // One line per line, with the port actually bound: tests that run
            // at once each take a free port and read it here.
            std::cout << "pelorand serve: " << w.line << " listening on " << bound << std::endl;
        }
        if (!options.quiet) show_events_on_terminal();
    });
}

}  // namespace

void register_serve_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand("serve",
                                   "serve callers over telnet, SSH, the web and RLogin");
    auto options = std::make_shared<ServeOptions>();
    auto* telnet = cmd->add_option("--telnet", options->telnet,
                                   "ADDR:PORT for telnet, or off (default: [telnet] listen)");
    cmd->add_option("--ssh", options->ssh, "ADDR:PORT for SSH, or off (default: [ssh] listen)");
    cmd->add_option("--listen", options->listen, "the same as --telnet")->excludes(telnet);
    cmd->add_option("--web", options->web,
                    "ADDR:PORT for the web page and its WebSocket, or off (default: [web] listen)");
    cmd->add_option("--rlogin", options->rlogin,
                    "ADDR:PORT for door servers over RLogin, or off (default: [rlogin] listen)");
    cmd->add_flag("--quiet", options->quiet,
                  "no line per connect, login and disconnect on a terminal's standard error");
    cmd->callback([&global, options] { global.exit_code = serve(global, *options); });
}
