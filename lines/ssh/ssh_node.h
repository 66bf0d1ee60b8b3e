// One SSH caller's node process: the key exchange and the authentication
// on the accepted socket, then the node claimed and reported to the
// server, the terminal probe in the channel, and the call (call/call.h)
// started with what SSH knows of the caller.
#pragma once

#include <string>

#include "lines/server/node_server.h"

struct ssh_key_struct;

// Runs the whole call on the connected socket with the system's host key;
// returns the process's exit status.  Opens the system directory (its own
// database connection) here, after the fork.
int run_ssh_node(NodeServer::Caller& caller, const std::string& system_dir,
                 ssh_key_struct* host_key);
