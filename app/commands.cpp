/*
 * Puts the program's command line together and gives its commands a common way to run. Registering
 * only attaches commands to the app; a command that works on a system calls with_system from its
 * callback, which opens the system, passes it to the body and hands back the exit code. That runs
 * inside report_failures, which turns an exception into a message and exit code 1.
 */
#include "app/commands.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <exception>
#include <iostream>

#include "app/cmd_backup.h"
#include "app/cmd_door.h"
#include "app/cmd_ban.h"
#include "app/cmd_local.h"
#include "app/cmd_restore.h"
#include "app/cmd_serve.h"
#include "app/cmd_snapshot.h"
#include "app/cmd_store.h"
#include "app/cmd_sysop.h"
#include "app/cmd_text.h"
#include "app/cmd_user.h"
#include "system/system.h"
#include "system/system_log.h"

void register_commands(CLI::App& app, GlobalOptions& global) {
    // A log that cannot be written is said once, where the sysop sees it;
    // serve, which would lose its callers' lines, refuses to start instead.
    SystemLog::warn_failures_on(STDERR_FILENO);
    register_init_command(app, global);
    register_user_commands(app, global);
    register_render_command(app, global);
    register_local_command(app, global);
    register_serve_command(app, global);
    register_backup_command(app, global);
    register_restore_command(app, global);
    register_sysop_commands(app, global);
    register_spy_command(app, global);
    register_chat_command(app, global);
    register_monitor_command(app, global);
    register_snapshot_command(app, global);
    register_config_reference_command(app, global);
    register_store_commands(app, global);
    register_door_command(app, global);
    register_ban_command(app, global);
    register_text_command(app, global);
}

// Catches std::exception and what derives from it; anything else thrown passes through to the
// caller.
int report_failures(const std::function<int()>& body, const char* who) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << who << ": " << e.what() << "\n";
        return 1;
    }
}

// The system is opened inside the guarded body, so a failure to find or open it is reported like
// one in the command. It lives only for this call; the body must not keep a reference to it.
int with_system(const GlobalOptions& global, StoreCheck check,
                const std::function<int(System&)>& body, const char* who) {
    return report_failures(
        [&] {
            System system = open_system(resolve_system_dir(global.system_dir), check);
            return body(system);
        },
        who);
}
