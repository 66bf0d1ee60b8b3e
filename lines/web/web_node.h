// One web connection's process: HTTP (or HTTPS with `[web] cert` and
// `[web] key`) through Boost.Beast.  `GET /` gets the page with the
// terminal; `GET /ws` upgrades to the WebSocket of a call (the same call as
// every line's, session/call.h), once its Origin is the page's own or one
// the sysop allowed.  Anything else is answered and the connection closed.
#pragma once

#include <string>

#include "lines/server/node_server.h"
#include "system/system_config.h"

// Serves the connection on `caller.fd`; returns the process's exit
// status.  The configuration is read here, after the fork, and the system
// directory opened only for a call.
int run_web_node(NodeServer::Caller& caller, const std::string& system_dir);

// For `serve` to refuse at the start what every connection would refuse:
// a certificate without its key or the other way round, files that cannot
// be loaded or do not belong together, and a key that anyone may read.
// True when TLS is off or ready; `tls` says which.
bool check_web_tls(const SystemConfig& config, const std::string& system_dir, bool& tls,
                   std::string& error);
