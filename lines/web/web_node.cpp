/*
 * Takes one accepted web connection from reading the configuration to an exit status, and lets the
 * same TLS setup be checked ahead of time. Both paths ask tls_files for the certificate and key,
 * and an empty certificate name is what selects plain HTTP. A failure before serving closes the
 * socket, logs the peer with the reason and ends with status 1.
 */
#include "lines/web/web_node.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "lines/server/node_server.h"
#include "lines/web/web_serve.h"
#include "lines/web/web_tls.h"
#include "system/system_log.h"

using namespace web_line;

bool check_web_tls(const SystemConfig& config, const std::string& system_dir, bool& tls,
                   std::string& error) {
    TlsFiles files;
    if (!tls_files(config, system_dir, files, error)) return false;
    // Set before the load, so tls can be true beside a false result.
    tls = !files.cert.empty();
    if (!tls) return true;
    // This context exists only to try the load; it goes on return.
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    return load_tls(context, files, error);
}

void web_line::refuse_web_call(NodeServer::Caller& caller, const std::string& system_dir,
                               const std::string& why) {
    SystemLog(log_path(system_dir))
        .event(0, "Cannot take the web call from " + caller.peer + ": " + why);
}

int run_web_node(NodeServer::Caller& caller, const std::string& system_dir) {
    install_node_stop_handler();
    // As on telnet: the password hash's memory goes back to the system at
    // once instead of staying with each waiting node.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    SystemConfig config;
    TlsFiles files;
    std::string error;
    try {
        config = load_config(system_dir);
    } catch (const std::exception& e) {
        ::close(caller.fd);
        refuse_web_call(caller, system_dir, e.what());
        return 1;
    }
    if (!tls_files(config, system_dir, files, error)) {
        ::close(caller.fd);
        refuse_web_call(caller, system_dir, error);
        return 1;
    }
    if (files.cert.empty()) return serve_plain(caller, system_dir, config);
    return serve_tls(caller, system_dir, config, files);
}
