#include "app/commands.h"

#include <CLI/CLI.hpp>

#include "app/cmd_backup.h"
#include "app/cmd_local.h"
#include "app/cmd_serve.h"
#include "app/cmd_user.h"

void register_commands(CLI::App& app, GlobalOptions& global) {
    register_init_command(app, global);
    register_user_commands(app, global);
    register_render_command(app, global);
    register_local_command(app, global);
    register_serve_command(app, global);
    register_backup_command(app, global);
    register_config_reference_command(app, global);
}
