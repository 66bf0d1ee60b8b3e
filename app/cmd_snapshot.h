// `pelorand snapshot (--node N | --user-record FILE | --cast FILE [--at
// SECONDS]) --png OUT`: an 80 x 25 screen as a picture.
#pragma once

#include "app/commands.h"

void register_snapshot_command(CLI::App& app, GlobalOptions& global);
