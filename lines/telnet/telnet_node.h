// One telnet caller's node process: the node claimed and reported to the
// server, the terminal probe, and the call (session/call.h) started with
// what telnet knows of the caller.
#pragma once

#include <string>

#include "lines/server/node_server.h"

// Runs the whole call on the connected socket; returns the process's exit
// status.  Opens the system directory (its own database connection) here,
// after the fork.
int run_telnet_node(NodeServer::Caller& caller, const std::string& system_dir);
