// `pelorand door DROPFILE`: the editor as a door of another board.
#pragma once

#include "app/commands.h"

void register_door_command(CLI::App& app, GlobalOptions& global);
