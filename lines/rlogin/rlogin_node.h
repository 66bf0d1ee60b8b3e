// One door server's caller over RLogin, as a node process: the handshake
// read with no node, the board found by the address and the secret, the
// caller's name checked, and only then a node and the editor with the
// door profile of (board, name); the connection closes when it ends.
#pragma once

#include <string>

#include "lines/server/node_server.h"
#include "system/system_config.h"

// Runs the whole call on the connected socket; returns the process's exit
// status.  Opens the system directory (its own database connection) here,
// after the fork.
int run_rlogin_node(NodeServer::Caller& caller, const std::string& system_dir);

// The server's grouping of RLogin connections at the accept: the boards of
// the configuration it started with.
NodeServer::Admit rlogin_admission(const SystemConfig& config);
