// `pelorand local`: the editor on this terminal.
#pragma once

#include <string>

#include "app/commands.h"
#include "term/local_screen.h"

void register_local_command(CLI::App& app, GlobalOptions& global);

// The screen `local --record FILE` shows once the editor waits for the
// first key, drawn without a terminal (and the file left as it is).
// Throws std::runtime_error with the reason.
LocalScreen draw_record_form(const GlobalOptions& global, const std::string& record_file);
