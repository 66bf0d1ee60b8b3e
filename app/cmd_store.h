// `pelorand store copy --to URL`: the system's users.db into an empty
// PostgreSQL store, for a board that grows to several front ends.
#pragma once

#include "app/commands.h"

void register_store_commands(CLI::App& app, GlobalOptions& global);
