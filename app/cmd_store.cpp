#include "app/cmd_store.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/board_idle.h"
#include "app/commands.h"
#include "system/pg_connection.h"
#include "system/pg_user_store.h"
#include "system/sqlite_user_store.h"
#include "system/store_restore.h"
#include "system/system.h"

namespace {

// "Copying users: 120 of 500", rewritten in place on a terminal; elsewhere
// a line now and then, so a log shows that the copy moves.
class ProgressLine {
public:
    ProgressLine() : terminal_(::isatty(2) != 0) {}
    // With a total of 2500 and no terminal, done at 1000, 2000 and 2500 prints a line and 1001
    // does not; the last call prints even when it is no multiple of 1000.
    void operator()(size_t done, size_t total) {
        bool last = done == total;
        if (!terminal_ && !last && done % 1000 != 0) return;
        // The return to the line's start needs no clearing, as a growing count never makes the
        // text shorter. The newline waits for the last call on a terminal, so later output starts
        // on a line of its own.
        std::fprintf(stderr, "%sCopying users: %zu of %zu%s", terminal_ ? "\r" : "", done, total,
                     terminal_ && !last ? "" : "\n");
        std::fflush(stderr);
    }

private:
    bool terminal_;
};

struct CopyArgs {
    std::string to;
    std::string from;
    std::string password_file;
};

bool is_sqlite_target(const std::string& to) {
    return !is_postgres_url(to) && to.find("://") == std::string::npos;
}

void remove_sqlite_file(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

int copy_store(const GlobalOptions& global, const CopyArgs& args) {
    std::string dir = resolve_system_dir(global.system_dir);
    SystemConfig config = load_config(dir);
    bool to_file = is_sqlite_target(args.to);
    if (!to_file) {
        if (std::string problem = postgres_url_problem(args.to); !problem.empty()) {
            throw std::runtime_error("--to " + problem);
        }
        if (!is_postgres_url(args.to)) {
            throw std::runtime_error("--to needs a postgresql:// URI or a FILE.db");
        }
    }
    // The source: a backup named with --from; for a copy to PostgreSQL
    // else users.db, whatever [store] url says (this directory's users);
    // for a copy to a file the board's store in PostgreSQL.
    SystemConfig files = config;
    files.store_url.clear();
    if (to_file && args.from.empty() && config.store_url.empty()) {
        throw std::runtime_error("this board's store is users.db already; `pelorand backup FILE` "
                                 "copies it");
    }
    // A copy while a server runs would leave the changes of its next
    // callers behind, whether or not anyone is on line now.
    std::vector<std::unique_ptr<ServerHold>> holds;
    holds.push_back(hold_idle_board(dir, config, "the copy"));
    if (!config.store_url.empty() && !to_file && args.from.empty()) {
        holds.push_back(hold_idle_board(dir, files, "the copy"));
    }

    std::string staged_source;
    std::unique_ptr<UserStore> source;
    std::string source_where;
    if (!args.from.empty()) {
        // A copy of the backup is read (and upgraded), never the backup.
        staged_source = dir + "/users.db.copying-from";
        remove_sqlite_file(staged_source);
        copy_sqlite_file(args.from, staged_source);
        source = std::make_unique<SqliteUserStore>(staged_source, HashCost{config.argon2_memory_kib,
                                                                          config.argon2_ops});
        source->check();
        source_where = args.from;
    } else if (to_file) {
        source = open_user_store(dir, config);
        source_where = store_location(dir, config);
    } else {
        source = open_user_store(dir, files);
        source_where = users_db_path(dir);
    }
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            if (!path.empty()) remove_sqlite_file(path);
        }
    } cleanup{staged_source};

    ProgressLine progress;
    std::string where;
    uint32_t users = 0;
    std::string kept;
    if (to_file) {
        std::string staged = args.to + ".copying";
        remove_sqlite_file(staged);
        try {
            SqliteUserStore target(staged, source->cost(), true);
            source->copy_to(target, std::ref(progress));
            users = target.count();
        } catch (...) {
            remove_sqlite_file(staged);
            throw;
        }
        if (::access(args.to.c_str(), F_OK) == 0) {
            kept = free_name(args.to + ".before-copy");
            if (::rename(args.to.c_str(), kept.c_str()) != 0) {
                throw std::runtime_error(args.to + " cannot be kept as " + kept);
            }
            for (const char* suffix : {"-wal", "-shm"}) {
                ::rename((args.to + suffix).c_str(), (kept + suffix).c_str());
            }
        }
        if (::rename(staged.c_str(), args.to.c_str()) != 0) {
            throw std::runtime_error(args.to + ": cannot be put in place");
        }
        where = args.to;
    } else {
        SystemConfig target_config = config;
        target_config.store_url = args.to;
        // A file named on the command line is where the sysop stands, not in
        // the system directory.
        if (!args.password_file.empty()) {
            target_config.store_password_file =
                std::filesystem::absolute(args.password_file).string();
        }
        std::unique_ptr<UserStore> target = open_user_store(dir, target_config, true);
        source->copy_to(*target, std::ref(progress));
        where = store_location(dir, target_config);
        users = target->count();
    }
    SystemLog(log_path(dir)).write(0, "Store copied to " + where + " from " + source_where + ": " +
                                          std::to_string(users) + " users");
    std::cout << "Copied " << users << " users from " << source_where << " to " << where
              << "; the counts match.\n";
    if (!kept.empty()) std::cout << "The file that was there is kept as " << kept << ".\n";
    if (to_file) {
        std::cout << "[store] url is left as it is: to use the copy, stop every front end, put "
                     "it at "
                  << users_db_path(dir) << " and set url = \"\" in " << config_path(dir) << ".\n";
    } else {
        std::cout << "Set [store] url in " << config_path(dir) << " to use it.\n";
    }
    return 0;
}

}  // namespace

void register_store_commands(CLI::App& app, GlobalOptions& global) {
    auto* store = app.add_subcommand("store", "the system's user store");
    store->require_subcommand(1);
    auto* cmd = store->add_subcommand(
        "copy", "copy the store, every number, hash and key, into an empty PostgreSQL store "
                "or, from a board in PostgreSQL, into a SQLite FILE.db");
    auto args = std::make_shared<CopyArgs>();
    cmd->add_option("--to", args->to,
                    "a postgresql:// URI (no password) of an empty database, or a FILE.db "
                    "(one there is kept beside it, numbered)")
        ->required();
    cmd->add_option("--from", args->from,
                    "copy this backup (a users.db of `backup`) instead of the board's store");
    cmd->add_option("--password-file", args->password_file,
                    "its password file (default: [store] password_file, else PGPASSFILE)");
    cmd->callback([&global, args] {
        global.exit_code = report_failures([&] { return copy_store(global, *args); });
    });
}
