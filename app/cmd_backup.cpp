// `pelorand backup FILE`: the user store copied while the system runs.
// Copying users.db with cp would miss what is still in its write-ahead log
// and could catch a page half written; the store makes the copy itself,
// consistent at one moment, while callers go on saving.
#include "app/cmd_backup.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "app/commands.h"
#include "system/system.h"

void register_backup_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand(
        "backup", "copy the user store to a new FILE, safely while callers are on line");
    auto file = std::make_shared<std::string>();
    cmd->add_option("FILE", *file, "where the copy goes (must not exist)")->required();
    cmd->callback([&global, file] {
        global.exit_code = report_failures([&] {
            std::string dir = resolve_system_dir(global.system_dir);
            check_system_dir(dir);
            SystemConfig config = load_config(dir);
            std::unique_ptr<UserStore> store = open_user_store(dir, config);
            // A copy of a damaged store is no backup: said, not made.
            store->check();
            store->backup(*file);
            uint32_t users = store->count();
            SystemLog(log_path(dir)).write(0, "User store backed up to " + *file);
            std::cout << "Backed up " << users << (users == 1 ? " user" : " users") << " to "
                      << *file << "\n";
            return 0;
        });
    });
}
