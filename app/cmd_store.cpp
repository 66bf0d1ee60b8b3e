#include "app/cmd_store.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/commands.h"
#include "system/pg_connection.h"
#include "system/pg_user_store.h"
#include "system/sqlite_user_store.h"
#include "system/system.h"

namespace {

// "Copying users: 120 of 500", rewritten in place on a terminal; elsewhere
// a line now and then, so a log shows that the copy moves.
class ProgressLine {
public:
    ProgressLine() : terminal_(::isatty(2) != 0) {}
    void operator()(size_t done, size_t total) {
        bool last = done == total;
        if (!terminal_ && !last && done % 1000 != 0) return;
        std::fprintf(stderr, "%sCopying users: %zu of %zu%s", terminal_ ? "\r" : "", done, total,
                     terminal_ && !last ? "" : "\n");
        std::fflush(stderr);
    }

private:
    bool terminal_;
};

int copy_store(const GlobalOptions& global, const std::string& url,
               const std::string& password_file) {
    std::string dir = resolve_system_dir(global.system_dir);
    SystemConfig config = load_config(dir);
    if (std::string problem = postgres_url_problem(url); !problem.empty()) {
        throw std::runtime_error("--to " + problem);
    }
    if (!is_postgres_url(url)) throw std::runtime_error("--to needs a postgresql:// URI");
    // users.db is the source whatever [store] url says: what it copies
    // are this directory's users.
    SystemConfig files = config;
    files.store_url.clear();
    // A copy while callers change records would leave their changes behind.
    std::unique_ptr<NodeRegistry> nodes = open_node_registry(dir, files);
    if (std::vector<NodeRegistry::Entry> on_line = nodes->on_line(); !on_line.empty()) {
        throw std::runtime_error(std::to_string(on_line.size()) +
                                 " node(s) on line; stop `pelorand serve` before the copy");
    }
    std::unique_ptr<UserStore> source = open_user_store(dir, files);

    SystemConfig target_config = config;
    target_config.store_url = url;
    // A file named on the command line is where the sysop stands, not in
    // the system directory.
    if (!password_file.empty()) {
        target_config.store_password_file = std::filesystem::absolute(password_file).string();
    }
    std::unique_ptr<UserStore> target = open_user_store(dir, target_config, true);

    ProgressLine progress;
    source->copy_to(*target, std::ref(progress));
    std::string where = store_location(dir, target_config);
    uint32_t users = target->count();
    SystemLog(log_path(dir)).write(0, "Store copied to " + where + ": " +
                                          std::to_string(users) + " users");
    std::cout << "Copied " << users << " users from " << users_db_path(dir) << " to " << where
              << "; the counts match.\n"
              << "Set [store] url in " << config_path(dir) << " to use it.\n";
    return 0;
}

}  // namespace

void register_store_commands(CLI::App& app, GlobalOptions& global) {
    auto* store = app.add_subcommand("store", "the system's user store");
    store->require_subcommand(1);
    auto* cmd = store->add_subcommand(
        "copy", "copy users.db into an empty PostgreSQL store, with every number and hash");
    struct Args {
        std::string url;
        std::string password_file;
    };
    auto args = std::make_shared<Args>();
    cmd->add_option("--to", args->url, "the PostgreSQL store: a postgresql:// URI, no password")
        ->required();
    cmd->add_option("--password-file", args->password_file,
                    "its password file (default: [store] password_file, else PGPASSFILE)");
    cmd->callback([&global, args] {
        global.exit_code =
            report_failures([&] { return copy_store(global, args->url, args->password_file); });
    });
}
