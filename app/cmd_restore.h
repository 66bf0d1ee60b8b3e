// `pelorand restore FILE` and `restore --with-config DIR`: a backup put
// back in place of the store.
#pragma once

#include "app/commands.h"

void register_restore_command(CLI::App& app, GlobalOptions& global);
