// `pelorand serve`: the node server for callers.
#pragma once

#include "app/commands.h"

void register_serve_command(CLI::App& app, GlobalOptions& global);
