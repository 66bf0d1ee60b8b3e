// The web line's long-lived worker (NodeServer::listen_by_worker): one
// process that accepts every web connection and answers HTTP (or HTTPS
// with `[web] cert` and `[web] key`) through Boost.Beast from memory: the
// page with the terminal, its files and /healthz.  Only a WebSocket's
// opening that passes its checks gets a process: the worker forks the
// caller's node with the connection as it is, and the call (the same as
// every line's, call/call.h) runs there.  An address has at most
// `[login] connections_per_address` connections served at once; more wait
// at the accept for one of them to end.
#pragma once

#include <string>

#include "lines/server/node_server.h"
#include "system/system_config.h"

// Serves the line until SIGTERM; SIGHUP reopens the log and reads
// pelorand.toml again (the page's name among it).  `version` is the
// program's, for /healthz.  Returns the process's exit status.
int run_web_worker(NodeServer::Worker& worker, const std::string& system_dir,
                   const std::string& version);

// For `serve` to refuse at the start what the worker would refuse:
// a certificate without its key or the other way round, files that cannot
// be loaded or do not belong together, and a key that anyone may read.
// True when TLS is off or ready; `tls` says which.
bool check_web_tls(const SystemConfig& config, const std::string& system_dir, bool& tls,
                   std::string& error);
