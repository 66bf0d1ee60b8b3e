// `pelorand ban add|list|remove`: the addresses and ranges the board turns
// away before any prompt, kept in the store for every front end.
#pragma once

#include "app/commands.h"

void register_ban_command(CLI::App& app, GlobalOptions& global);
