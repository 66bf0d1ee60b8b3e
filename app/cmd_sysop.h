// The sysop's commands on the nodes on line: who, time, kick, send, spy.
#pragma once

#include "app/commands.h"

void register_sysop_commands(CLI::App& app, GlobalOptions& global);
// `pelorand spy NODE` (app/cmd_spy.cpp).
void register_spy_command(CLI::App& app, GlobalOptions& global);
