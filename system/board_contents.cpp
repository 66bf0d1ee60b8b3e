/*
 * Lists what a system directory holds and turns that into the messages a sysop reads when init
 * refuses or the configuration is missing. board_contents does the listing, init_refusal picks one
 * of three refusals around it, and missing_config_advice supplies the command for the last of
 * them. Nothing here changes the directory; each call looks at the disk anew.
 */
#include "system/board_contents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "system/sqlite_user_store.h"
#include "system/system_config.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// What makes a directory a board, and what init could destroy in it: the
// configuration, the store, the host key callers' clients know, the log.
bool is_board_entry(const std::string& name) {
    return name == "pelorand.toml" || name == "users.db" || name == "pelorand.log" ||
           name.rfind("ssh_host_", 0) == 0;
}

// A store that gives no count is still named, so the sysop learns that the file is there.
std::string users_db_words(const std::string& dir) {
    std::optional<int64_t> users = sqlite_store_user_count(users_db_path(dir));
    if (!users) return "users.db (not readable as a user store)";
    return "users.db with " + std::to_string(*users) + (*users == 1 ? " user" : " users");
}

}  // namespace

std::string board_contents(const std::string& dir) {
    std::error_code failed;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir, failed)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; sorting keeps the message the same from run to run.
    std::sort(names.begin(), names.end());
    // The configuration and the store first: they are what a sysop misses.
    std::vector<std::string> said;
    size_t others = 0;
    for (const char* first : {"pelorand.toml", "users.db"}) {
        if (std::find(names.begin(), names.end(), first) == names.end()) continue;
        said.push_back(std::string(first) == "users.db" ? users_db_words(dir) : first);
    }
    for (const std::string& name : names) {
        // The first two have been said above, and init's own marker is neither part of a board nor
        // counted as an entry.
        if (name == "pelorand.toml" || name == "users.db" || name == INIT_MARKER) continue;
        if (is_board_entry(name)) {
            said.push_back(name);
        } else {
            ++others;
        }
    }
    std::string text;
    for (const std::string& part : said) text += (text.empty() ? "" : ", ") + part;
    if (others > 0) {
        // With two names said and three others: "pelorand.toml, users.db with 2 users and 3 other
        // entries". With no name said, the " and " is left out.
        text += std::string(text.empty() ? "" : " and ") + std::to_string(others) +
                (others == 1 ? " other entry" : " other entries");
    }
    return text;
}

std::string init_refusal(const std::string& dir) {
    std::string holds = board_contents(dir);
    if (exists(config_path(dir))) {
        return dir + " holds a system already (" + holds +
               "); refusing to overwrite it (a backup goes back with `pelorand restore FILE`)";
    }
    // The configuration is known to be absent here, so a store, a host key or a log is what makes
    // it a board.
    bool board = false;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(dir, failed)) {
        if (is_board_entry(entry.path().filename().string())) board = true;
    }
    if (!board) {
        return dir + " is not empty and holds no system (" + holds +
               "); init builds in an empty or a new directory";
    }
    return dir + " holds a board without its pelorand.toml (" + holds +
           "); refusing to overwrite it: " + missing_config_advice(dir);
}

std::string missing_config_advice(const std::string& dir) {
    // The store is tested first because a directory that has one is not empty either, and must not
    // be sent to a plain init.
    if (exists(users_db_path(dir))) {
        return "`pelorand init --config-only` writes a new pelorand.toml beside the store";
    }
    std::error_code failed;
    if (!std::filesystem::exists(dir, failed) || std::filesystem::is_empty(dir, failed)) {
        return "run `pelorand init` first";
    }
    return "for a board whose store is in PostgreSQL, `pelorand init --config-only --store URL` "
           "writes a new pelorand.toml; `pelorand restore --with-config DIR` puts a backup "
           "with its configuration back";
}
