// A node process's first steps on every line: the system directory opened
// (its own database connection, after the fork, without reading the whole
// store), a node taken from the registry and reported to the server before
// anything else happens on the line.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lines/server/node_server.h"
#include "call/call.h"
#include "call/call_backend.h"
#include "session/line.h"
#include "system/node_registry.h"
#include "system/system.h"

// Why a node could not start a call.
enum class NodeRefusal {
    SystemError,  // the system directory could not be opened
    AllBusy,      // every node is taken
};

// The node, or none when the system cannot be opened or every node is
// taken: then the server has been told, `turn_away` has told the caller,
// and `status` is the process's exit status.
std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, const std::string& system_dir,
                                      System& system, int& status,
                                      const std::function<void(NodeRefusal)>& turn_away);
// The same for a line that is open already: the caller reads why on it.
std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, Line& line,
                                      const std::string& system_dir, System& system,
                                      int& status);

// The node process's exit status after `result`: NodeServer::ENDED_IN_LOGIN
// for a call the server summarises, else 0.
int node_exit_status(const CallResult& result);

// The line's test at every poll of a node's call: it goes on until the
// server stops the node, and the caller is told why.
CallBackend::LineGoing until_node_stopped();
