// `pelorand backup FILE` and `backup --with-config DIR`: the user store
// copied while the system runs.  Copying users.db with cp would miss what
// is still in its write-ahead log and could catch a page half written; the
// store makes the copy itself, consistent at one moment, while callers go
// on saving.  With the configuration, a directory that mirrors the
// system directory: the copy, pelorand.toml, the key files, the TLS files
// and the text folder, all that `restore --with-config` puts back.
#include "app/cmd_backup.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/board_files.h"
#include "app/commands.h"
#include "system/system.h"

namespace {

struct BackupArgs {
    std::string file;
    bool with_config = false;
};

int backup(const GlobalOptions& global, const BackupArgs& args) {
    std::string dir = resolve_system_dir(global.system_dir);
    check_system_dir(dir);
    SystemConfig config = load_config(dir);
    std::unique_ptr<UserStore> store = open_user_store(dir, config);
    // A copy of a damaged store is no backup: said, not made.
    store->check();
    std::string store_copy = args.file;
    std::vector<std::string> outside;
    std::vector<std::string> files;
    if (args.with_config) {
        files = board_files(dir, config, outside);
        // The hashes and the host key are in it: the sysop's alone.
        if (::mkdir(args.file.c_str(), 0700) != 0) {
            throw std::runtime_error(args.file + ": " + std::strerror(errno) +
                                     (errno == EEXIST ? " (the backup makes a new directory)" : ""));
        }
        ::chmod(args.file.c_str(), 0700);
        store_copy = args.file + "/users.db";
    }
    store->backup(store_copy);
    for (const std::string& f : files) {
        if (::access((dir + "/" + f).c_str(), F_OK) != 0) continue;  // a TLS file not made yet
        put_file(dir + "/" + f, args.file + "/" + f);
    }
    uint32_t users = store->count();
    SystemLog(log_path(dir)).write(0, std::string(args.with_config ? "System" : "User store") +
                                          " backed up to " + args.file);
    std::cout << "Backed up " << users << (users == 1 ? " user" : " users");
    if (args.with_config) std::cout << " and " << files.size() << " files";
    std::cout << " to " << args.file << "\n";
    for (const std::string& path : outside) {
        std::cout << "Not in the backup, outside the system directory: " << path << "\n";
    }
    return 0;
}

}  // namespace

void register_backup_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand(
        "backup", "copy the user store to a new FILE, safely while callers are on line");
    auto args = std::make_shared<BackupArgs>();
    cmd->add_option("FILE", args->file, "where the copy goes (must not exist)")->required();
    cmd->add_flag("--with-config", args->with_config,
                  "make FILE a directory (mode 0700) with the store, pelorand.toml, the key "
                  "files, the TLS files and the text folder, for `restore --with-config`");
    cmd->callback([&global, args] {
        global.exit_code = report_failures([&] { return backup(global, *args); });
    });
}
