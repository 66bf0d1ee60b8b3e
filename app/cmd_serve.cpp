// `pelorand serve`: the telnet server for callers, one node process each.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/cmd_serve.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "lines/telnet/telnet_node.h"
#include "lines/telnet_server.h"

namespace {

struct ServeOptions {
    std::string listen;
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
    int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) SystemLog::echo_events(fd);
}

int serve(const GlobalOptions& global, const ServeOptions& options) {
    const std::string& listen_option = options.listen;
    std::string dir = resolve_system_dir(global.system_dir);
    SystemConfig config;
    try {
        config = load_config(dir);
    } catch (const std::exception& e) {
        std::cerr << "pelorand serve: " << e.what() << "\n";
        return 1;
    }
    std::string listen_text = listen_option.empty() ? config.listen : listen_option;
    std::string host;
    uint16_t port = 0;
    if (!parse_listen_address(listen_text, host, port)) {
        std::cerr << "pelorand serve: not an address to listen on: " << listen_text << "\n";
        return 1;
    }
    // The server writes the log but keeps no database connection: every
    // node opens its own after the fork.
    SystemLog log(log_path(dir));
    TelnetServer server(
        [dir](TelnetServer::Caller& caller) { return run_telnet_node(caller, dir); },
        [&log](std::string_view line) { log.event(0, line); });
    std::string error;
    if (!server.listen(host, port, error)) {
        std::cerr << "pelorand serve: " << error << "\n";
        return 1;
    }
    std::string bound = server.bound_address();
    log.write(0, "Listening on " + bound + " for " + std::to_string(config.nodes) + " nodes");
    std::cout << "pelorand serve: listening on " << bound << std::endl;
    if (!options.quiet) show_events_on_terminal();
    return server.run();
}

}  // namespace

void register_serve_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand("serve", "serve callers over telnet, one node process each");
    auto options = std::make_shared<ServeOptions>();
    cmd->add_option("--listen", options->listen,
                    "ADDR:PORT to listen on (default: [telnet] listen, else 127.0.0.1:2323)");
    cmd->add_flag("--quiet", options->quiet,
                  "no line per connect, login and disconnect on a terminal's standard error");
    cmd->callback([&global, options] { global.exit_code = serve(global, *options); });
}
