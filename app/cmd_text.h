// `pelorand text install`: the board's built-in screens written into the
// text folder as display files for the sysop to edit.
#pragma once

#include "app/commands.h"

void register_text_command(CLI::App& app, GlobalOptions& global);
