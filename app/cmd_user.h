// The sysop's commands on the system: init and user ...
#pragma once

#include <string>

#include "app/commands.h"
#include "host/records.h"

struct System;

namespace CLI {
class App;
}

void register_init_command(CLI::App& app, GlobalOptions& global);
void register_user_commands(CLI::App& app, GlobalOptions& global);
// `user key add|list|remove`, under the `user` command.
void register_user_key_commands(CLI::App& user, GlobalOptions& global);
// `user totp status|reset`, under the `user` command.
void register_user_totp_commands(CLI::App& user, GlobalOptions& global);
void register_render_command(CLI::App& app, GlobalOptions& global);
void register_config_reference_command(CLI::App& app, GlobalOptions& global);

// The user of that name (UTF-8, any case); throws when there is none.
UserRecord must_find(System& system, const std::string& name_utf8);
