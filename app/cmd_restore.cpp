// `pelorand restore FILE | --with-config DIR [--force]`: what `backup`
// made, put back.  Only while nothing uses the board; the backup checked
// and brought to this version's schema before the store is touched; the
// store it replaces, and every file the backup puts back over another,
// kept beside it.
#include "app/cmd_restore.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/board_files.h"
#include "app/board_idle.h"
#include "app/commands.h"
#include "system/store_restore.h"
#include "system/system.h"
#include "system/system_modes.h"

namespace {

// Replaces the user store with a saved one and, for a directory backup, puts the other saved files
// back too. The restore function works in a fixed order: it settles paths and configuration,
// refuses what it cannot restore, takes a hold on the board, replaces the store, copies the files,
// then logs and reports. Names of whatever was set aside are gathered on the way and printed at
// the end. The command's registration only binds the arguments and turns failures into an exit
// code.
struct RestoreArgs {
    std::string from;
    bool with_config = false;
    bool force = false;
};

// A file that cannot be opened gives an empty string and no error, so the caller checks that the
// file exists first.
std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "Restoring: 120 of 500 pages", in place on a terminal; elsewhere nothing
// until the end.
void show_progress(size_t done, size_t total) {
    // Standard error is tested once and the answer kept for later calls. Progress goes there so
    // that standard output holds only the result.
    static const bool terminal = ::isatty(2) != 0;
    // Small stores show no progress: 2047 pages print nothing, 2048 do. The carriage return
    // rewrites one line, and the newline comes only when done reaches total.
    if (!terminal || total < 2048) return;
    std::fprintf(stderr, "\rRestoring: %zu of %zu pages%s", done, total, done == total ? "\n" : "");
    std::fflush(stderr);
}

int restore(const GlobalOptions& global, const RestoreArgs& args) {
    std::string dir = resolve_system_dir(global.system_dir);
    std::string store_file = args.from;
    SystemConfig config;
    if (args.with_config) {
        store_file = args.from + "/users.db";
        std::string saved_config = args.from + "/pelorand.toml";
        if (::access(store_file.c_str(), F_OK) != 0 || ::access(saved_config.c_str(), F_OK) != 0) {
            throw std::runtime_error(args.from + " holds no users.db and pelorand.toml: not a "
                                                 "backup of `backup --with-config`");
        }
        // The files are compared byte for byte, so an identical configuration needs no --force,
        // while a changed comment is already a difference.
        if (system_exists(dir) && !args.force && text_of(config_path(dir)) != text_of(saved_config)) {
            throw std::runtime_error(config_path(dir) + " exists and differs from the backup's; "
                                     "--force puts the backup's in its place (the one there "
                                     "kept as pelorand.toml.before-restore)");
        }
        ::mkdir(dir.c_str(), kPrivateDirMode);  // a board lost whole comes back whole
        check_system_dir(dir);
        // The configuration chosen is the one the board will have afterwards: its own when it
        // exists without --force, as the check above found it equal to the backup's, otherwise the
        // saved one, which is not yet in place.
        config = system_exists(dir) && !args.force
                     ? load_config(dir)
                     : parse_config(text_of(saved_config), saved_config);
    } else {
        check_system_dir(dir);
        config = load_config(dir);
    }
    // With --force this looks at the backup's configuration, not the board's present one. It comes
    // before the hold, so a refusal leaves the store untouched.
    if (!config.store_url.empty()) {
        throw std::runtime_error(
            "this board's store is in PostgreSQL; restore puts a users.db back. Copy the backup "
            "into an empty database with `pelorand store copy --from " + store_file +
            " --to URL`, then set [store] url to it");
    }
    // The hold lasts as long as this variable, through the store, the files and the log line, and
    // is released on return or when something throws. It has to be taken before the store is
    // replaced.
    std::unique_ptr<ServerHold> hold = hold_idle_board(dir, config, "the restore");
    RestoredStore restored = restore_users_db(dir, config, store_file, show_progress);
    std::vector<std::string> kept;
    if (!restored.kept_as.empty()) kept.push_back(restored.kept_as);
    size_t files = 0;
    if (args.with_config) {
        // The files follow the store, so if restore_users_db throws, none of them has been put
        // back yet.
        for (const std::string& f : files_in_backup(args.from)) {
            // Each name is relative and serves on both sides, keeping a file's place within the
            // directory. An empty result means nothing was set aside.
            std::string aside = put_file(args.from + "/" + f, dir + "/" + f);
            if (!aside.empty()) kept.push_back(aside);
            ++files;
        }
        make_system_private(dir);
    }
    std::string line = "User store restored from " + store_file + ": " +
                       std::to_string(restored.users) + " users";
    if (!restored.kept_as.empty()) line += "; the one before kept as " + restored.kept_as;
    SystemLog(log_path(dir)).write(0, line);
    std::cout << "Restored " << restored.users << (restored.users == 1 ? " user" : " users");
    if (args.with_config) std::cout << " and " << files << " files";
    std::cout << " from " << args.from << " into " << dir << "\n";
    for (const std::string& k : kept) std::cout << "Kept what was there: " << k << "\n";
    return 0;
}

}  // namespace

void register_restore_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand(
        "restore", "put a backup in place of the user store, the store before it kept beside it");
    auto args = std::make_shared<RestoreArgs>();
    cmd->add_option("FILE", args->from, "the backup: a file of `backup FILE`, or with "
                                        "--with-config the directory of `backup --with-config`")
        ->required();
    auto* with_config = cmd->add_flag(
        "--with-config", args->with_config,
        "FILE is a directory of `backup --with-config`: its configuration and files too");
    // The parser refuses --force without --with-config, so a plain store restore never sees it
    // set.
    cmd->add_flag("--force", args->force,
                  "with --with-config: replace a pelorand.toml that differs from the backup's")
        ->needs(with_config);
    cmd->callback([&global, args] {
        global.exit_code = report_failures([&] { return restore(global, *args); });
    });
}
