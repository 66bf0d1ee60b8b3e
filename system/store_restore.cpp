#include "system/store_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "system/sqlite_user_store.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void remove_with_logs(const std::string& db) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((db + suffix).c_str());
}

void move(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw StoreError(from + " cannot be moved to " + to + ": " + std::strerror(errno));
    }
}

void sync_dir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// What a store's own messages call the copy is the backup to the sysop.
std::string said_of(std::string message, const std::string& copy, const std::string& backup) {
    for (size_t at = message.find(copy); at != std::string::npos; at = message.find(copy)) {
        message.replace(at, copy.size(), backup);
    }
    return message;
}

}  // namespace

std::string free_name(const std::string& base) {
    if (!exists(base)) return base;
    for (int n = 1;; ++n) {
        std::string name = base + "." + std::to_string(n);
        if (!exists(name)) return name;
    }
}

RestoredStore restore_users_db(const std::string& dir, const SystemConfig& config,
                               const std::string& backup,
                               const std::function<void(size_t, size_t)>& progress) {
    HashCost cost{config.argon2_memory_kib, config.argon2_ops};
    std::string store = users_db_path(dir);
    std::string staged = store + ".restoring";
    remove_with_logs(staged);  // an earlier restore's that was cut short
    RestoredStore result;
    try {
        copy_sqlite_file(backup, staged, progress);
        // Opening it checks the schema and upgrades an older one; the
        // check reads every page.
        SqliteUserStore copy(staged, cost);
        copy.check();
        result.users = copy.count();
    } catch (const StoreError& e) {
        remove_with_logs(staged);
        throw StoreError(said_of(e.what(), staged, backup));
    }
    if (exists(store)) {
        // Its write-ahead log into the file first: the last connection's
        // close writes it back and removes it, so the file kept is whole.
        try {
            SqliteUserStore current(store, cost);
        } catch (const StoreError&) {
            // A damaged store is kept as it is, its logs with it.
        }
        result.kept_as = free_name(store + ".before-restore");
        move(store, result.kept_as);
        for (const char* suffix : {"-wal", "-shm"}) {
            if (exists(store + suffix)) move(store + suffix, result.kept_as + suffix);
        }
    }
    move(staged, store);
    ::unlink((staged + "-wal").c_str());
    ::unlink((staged + "-shm").c_str());
    sync_dir(dir);
    return result;
}
