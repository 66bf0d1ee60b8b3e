// The hold a command takes before it replaces or copies the whole store:
// no server of any front end running and no node on line, so that no
// caller's change is lost to it, and none starting while it works.
#pragma once

#include <memory>
#include <string>

#include "system/node_registry.h"
#include "system/system_config.h"

// Throws, naming what holds the board and `doing` ("the restore"), when
// a server runs or a node is on line; else the hold, kept for as long as
// the command works.
std::unique_ptr<ServerHold> hold_idle_board(const std::string& system_dir,
                                            const SystemConfig& config, const std::string& doing);
