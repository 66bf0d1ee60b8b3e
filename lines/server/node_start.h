// A node process's first steps on every line: the system directory opened
// (its own database connection, after the fork, without reading the whole
// store), then, once the caller is through the line's own handshake, a
// node taken from the registry and reported to the server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lines/server/node_server.h"
#include "call/call.h"
#include "call/call_backend.h"
#include "session/line.h"
#include "system/bans.h"
#include "system/node_registry.h"
#include "system/system.h"

// Why a node could not start a call.
enum class NodeRefusal {
    SystemError,  // the system directory could not be opened
    AllBusy,      // every node is taken
    BoardBusy,    // the registry is held up by another process
};
using TurnAway = std::function<void(NodeRefusal)>;

// Opens the system for the call; false when it cannot be opened: then the
// server has been told, `turn_away` has told the caller, and `status` is
// the process's exit status.
bool open_node_system(NodeServer::Caller& caller, const std::string& system_dir,
                      System& system, int& status, const TurnAway& turn_away);
// A node of the open system, or none when every node is taken, the
// registry is held up (or the store fails at the take), told as above.
std::unique_ptr<NodeClaim> take_node(NodeServer::Caller& caller, const std::string& system_dir,
                                     System& system, int& status, const TurnAway& turn_away);
// The turning away of a line that is open already: the caller reads why on it.
TurnAway told_on(Line& line);

// Both at once, for a line whose handshake is over before the node starts
// (a WebSocket after its upgrade).
std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, Line& line,
                                      const std::string& system_dir, System& system,
                                      int& status);

// The ban in force on the caller's address (without its port), looked at
// before the caller sees any prompt, and logged when there is one ("Call
// from ADDRESS refused: banned, RANGE ..."); none when the store cannot
// tell, where the call meets the store's fault itself.
std::optional<Ban> turned_away_banned(System& system, const std::string& address);
// The same for a line that has no system open yet (the web's request).
std::optional<Ban> turned_away_banned(const std::string& system_dir, const std::string& address);

// The node process's exit status after `result`: NodeServer::ENDED_IN_LOGIN
// for a call the server summarises, else 0.
int node_exit_status(const CallResult& result);

// The line's test at every poll of a node's call: it goes on until the
// server stops the node, and the caller is told why.
CallBackend::LineGoing until_node_stopped();

// The call's options of the lines whose logins the server counts from the
// accept (telnet, SSH): the node's stop, the end of the login reported to
// the server, and a call that ends in the login left to the server's
// summary.
void served_call_options(NodeServer::Caller& caller, CallOptions& options);
