// `pelorand local`: the editor on this terminal.
#pragma once

#include "app/commands.h"

void register_local_command(CLI::App& app, GlobalOptions& global);
