// `pelorand serve`: the telnet server for callers, one node process each.
#include <CLI/CLI.hpp>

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

int serve(const GlobalOptions& global, const std::string& listen_option) {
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
        [&log](std::string_view line) { log.write(0, line); });
    std::string error;
    if (!server.listen(host, port, error)) {
        std::cerr << "pelorand serve: " << error << "\n";
        return 1;
    }
    std::string bound = server.bound_address();
    log.write(0, "Listening on " + bound + " for " + std::to_string(config.nodes) + " nodes");
    std::cout << "pelorand serve: listening on " << bound << std::endl;
    return server.run();
}

}  // namespace

void register_serve_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand("serve", "serve callers over telnet, one node process each");
    auto listen = std::make_shared<std::string>();
    cmd->add_option("--listen", *listen,
                    "ADDR:PORT to listen on (default: [telnet] listen, else 127.0.0.1:2323)");
    cmd->callback([&global, listen] { global.exit_code = serve(global, *listen); });
}
