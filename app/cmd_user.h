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
// `user list --doors` and `user show --board NAME KEY`: the door profiles
// of other boards' callers.
int list_door_profiles(System& system, bool json);
int show_door_profile(System& system, const std::string& board, const std::string& key,
                      bool json);
// The record as `user show` prints it.
void print_user_record(UserRecord& user);
// The user's name as the commands print it.
std::string name_utf8(UserRecord& user);
void register_render_command(CLI::App& app, GlobalOptions& global);
void register_config_reference_command(CLI::App& app, GlobalOptions& global);

// The user of that name (UTF-8, any case); throws when there is none.
UserRecord must_find(System& system, const std::string& name_utf8);
