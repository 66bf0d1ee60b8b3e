// The sysop's commands on the nodes on line: who, time, kick, send, spy,
// monitor.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/commands.h"
#include "sysop/node_status.h"
#include "system/system.h"

// A held node as the tools see it: its own answer, or what the registry
// knows of one that does not answer (a node starting up, one stopped in a
// debugger, one of another front end), which is not waited for longer
// than `timeout_ms`.
struct NodeOnLine {
    NodeStatus status;
    bool answered = false;
};
std::vector<NodeOnLine> nodes_now(System& system, int timeout_ms = 3000);

// The time in this machine's zone, by strftime's `format`.
std::string local_time(std::time_t t, const char* format);

// UTF-8 text filled with blanks to `width` characters (left-aligned) or
// put at their right (right-aligned); longer text is kept whole.
std::string padded(const std::string& text, size_t width, bool right = false);

// The table of who and the monitor: its heading, and one node's row;
// with front ends sharing the store, each node's front end first.
std::string node_table_heading(bool front_ends);
std::string node_table_row(const NodeStatus& node, bool front_ends);

// `who --json`: an array of one object per node, each on a line of its
// own; texts missing and times never set are null.
std::string who_json(const std::vector<NodeOnLine>& nodes);

// "Node N: USER pages the sysop", what a page is told by.
std::string page_words(const NodeStatus& node);

void register_sysop_commands(CLI::App& app, GlobalOptions& global);
// `pelorand spy NODE` (app/cmd_spy.cpp).
void register_spy_command(CLI::App& app, GlobalOptions& global);
// `pelorand chat NODE`: the spy with a chat asked for at once (app/cmd_spy.cpp).
// spy_node is either, on this terminal, until Ctrl-] q or the call's end.
int spy_node(const std::string& system_dir, int node, bool chat);
void register_chat_command(CLI::App& app, GlobalOptions& global);
// `pelorand monitor [--plain]` (app/cmd_monitor.cpp).
void register_monitor_command(CLI::App& app, GlobalOptions& global);

// The node as the registry holds it, for a command that talks to the node
// on its socket.  Throws when nobody is on it, and when another front end
// serves it: its socket is on that machine, where the command is to run.
NodeRegistry::Entry node_served_here(System& system, int node);
