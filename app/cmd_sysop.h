// The sysop's commands on the nodes on line: who, time, kick, send, spy.
#pragma once

#include "app/commands.h"
#include "system/system_files.h"

void register_sysop_commands(CLI::App& app, GlobalOptions& global);
// `pelorand spy NODE` (app/cmd_spy.cpp).
void register_spy_command(CLI::App& app, GlobalOptions& global);

// The node as the registry holds it, for a command that talks to the node
// on its socket.  Throws when nobody is on it, and when another front end
// serves it: its socket is on that machine, where the command is to run.
NodeRegistry::Entry node_served_here(SystemFiles& system, int node);
