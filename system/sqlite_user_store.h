// users.db: the user store in SQLite, the default for a board on one
// machine.  The database runs in WAL mode with synchronous=FULL, so a write
// that returned survives a crash of the process or the machine.
#pragma once

#include <string>

#include "system/user_store.h"

struct sqlite3;
struct sqlite3_stmt;

class SqliteUserStore final : public UserStore {
public:
    static constexpr int SCHEMA_VERSION = 2;

    // The SQLite library's version as loaded, for --version.
    static std::string library_version();

    // Opens the database; `create` makes a new one (and refuses an
    // existing file).
    SqliteUserStore(const std::string& path, HashCost cost, bool create = false);
    ~SqliteUserStore() override;

    std::optional<UserRecord> find(std::string_view name_cp437) override;
    std::vector<UserRecord> list() override;
    uint32_t count() override;
    bool remove(std::string_view name_cp437) override;
    void add_key(std::string_view name_cp437, const AuthorizedKey& key) override;
    std::vector<AuthorizedKey> keys(std::string_view name_cp437) override;
    bool remove_key(std::string_view name_cp437, size_t position) override;
    // SQLite's online backup: one read transaction over the live database,
    // its write-ahead log included; the copy is a single file.
    void backup(const std::string& path) override;

protected:
    uint32_t insert(UserRecord record, const std::string& hash) override;
    bool write(const UserRecord& record, const std::string* hash) override;
    std::optional<StoredHash> stored_hash(std::string_view name_cp437) override;
    std::optional<std::string> system_value(std::string_view key) override;
    void set_system_value(std::string_view key, std::string_view value) override;

private:
    void exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    [[noreturn]] void fail(const std::string& what);
    int64_t record_number_of(std::string_view name_cp437);

    sqlite3* db_ = nullptr;
};
