// `pelorand backup FILE`: a copy of the live user store.
#pragma once

#include "app/commands.h"

void register_backup_command(CLI::App& app, GlobalOptions& global);
