// One web connection served over a stream of either kind: plain TCP
// (web_serve_plain.cpp) or TLS (web_serve_tls.cpp).  Each kind
// instantiates Beast's HTTP and WebSocket code once, in a file of its own,
// so that no one file compiles both.
#pragma once

#include <string>

#include "lines/server/node_server.h"
#include "lines/web/web_tls.h"
#include "system/system_config.h"

namespace web_line {

// The request on `caller.fd` read and answered, and a call run when it
// opens the WebSocket; the node's exit status.
int serve_plain(NodeServer::Caller& caller, const std::string& system_dir,
                const SystemConfig& config);
// The same after the TLS handshake with `files`, loaded and checked.
int serve_tls(NodeServer::Caller& caller, const std::string& system_dir,
              const SystemConfig& config, const TlsFiles& files);

// A web call that cannot be taken before its node is: why goes to the
// system's log (and the server's terminal while it shows the calls), as a
// node's every other line.
void refuse_web_call(NodeServer::Caller& caller, const std::string& system_dir,
                     const std::string& why);

}  // namespace web_line
