// The sysop's commands on the nodes on line: who, time, kick, send.
#pragma once

#include "app/commands.h"

void register_sysop_commands(CLI::App& app, GlobalOptions& global);
