// users.db: the user store in SQLite, the default for a board on one
// machine.  The database runs in WAL mode with synchronous=FULL, so a write
// that returned survives a crash of the process or the machine.  Only
// `create` makes tables: a file that is empty, foreign or damaged is
// reported with its path and SQLite's own words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/monotonic_clock.h"
#include "base/unique_fd.h"
#include "system/store_schema.h"
#include "system/user_store.h"

struct sqlite3;

// The number of users in a users.db, read without writing anything (no
// upgrade, no journal made); none when the file is no user store or
// cannot be read.
std::optional<int64_t> sqlite_store_user_count(const std::string& path);

// Copies the SQLite database `from`, opened read-only with its write-ahead
// log, into the new file `to` (mode 0600) a step at a time, telling
// `progress` the pages done of all.  Throws StoreError naming `from`.
void copy_sqlite_file(const std::string& from, const std::string& to,
                      const std::function<void(size_t done, size_t total)>& progress = {});

class SqliteUserStore final : public UserStore {
public:
    // PRAGMA user_version: the one sequence of every store.
    static constexpr int SCHEMA_VERSION = STORE_SCHEMA_VERSION;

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
    void add_ban(const Ban& ban) override;
    std::vector<Ban> bans(std::time_t now) override;
    bool remove_ban(std::string_view range) override;
    std::optional<CodeEnrolment> codes(std::string_view name_cp437) override;
    void set_codes(std::string_view name_cp437, const CodeEnrolment& codes) override;
    bool take_code_step(std::string_view name_cp437, int64_t step) override;
    bool take_recovery_code(std::string_view name_cp437, const std::string& hash) override;
    bool remove_codes(std::string_view name_cp437) override;
    TerminalChoice terminal_choice(std::string_view name_cp437) override;
    void set_terminal_choice(std::string_view name_cp437, const TerminalChoice& choice) override;
    // SQLite's online backup: one read transaction over the live database,
    // its write-ahead log included; the copy is a single file.
    void backup(const std::string& path) override;
    // PRAGMA quick_check: every page read, so it takes time in proportion
    // to the file.
    void check() override;
    std::optional<UserRecord> find_door_profile(std::string_view board,
                                                std::string_view key) override;
    void save_door_profile(std::string_view board, std::string_view key, const UserRecord& record,
                           std::time_t now) override;
    std::vector<DoorProfile> door_profiles() override;

protected:
    uint32_t insert(UserRecord record, const std::string& hash) override;
    bool write(const UserRecord& record, const std::string* hash) override;
    void replace_hash(uint32_t record_number, const std::string& hash) override;
    std::optional<StoredHash> stored_hash(std::string_view name_cp437) override;
    std::optional<std::string> system_value(std::string_view key) override;
    void set_system_value(std::string_view key, std::string_view value) override;
    uint32_t next_record_number() override;
    SystemValues system_values() override;
    void take_copy(const std::vector<StoredUser>& users, uint32_t next_number,
                   const SystemValues& values, const CopyProgress& progress) override;

private:
    class Stmt;
    void open_schema(bool create);
    void insert_codes(int64_t record_number, const CodeEnrolment& codes);
    void exec(const char* sql);
    int64_t record_number_of(std::string_view name_cp437);
    // Throws StoreError: the path, what was being done, and why (SQLite's
    // message unless given).
    [[noreturn]] void fail(const std::string& doing, const char* why = nullptr);
    // Before a write: throws StoreError when the file at the path is no
    // longer the one opened (another inode, shorter than SQLite's header,
    // no header) or the schema does not answer.  Once that was seen the
    // connection never checkpoints into the file again, at its close
    // neither: its pages would land in a file it did not open.
    void check_file();
    // Empty while the file is the one opened, else why not.
    std::string file_problem();
    void stop_checkpoints();

    std::string path_;
    sqlite3* db_ = nullptr;
    // The file as opened, held so that its identity and its first bytes can
    // be read without opening it anew: closing another descriptor of the
    // file would drop the process's SQLite locks on it.
    UniqueFd file_;
    bool had_header_ = false;  // a file made by this connection starts empty
    std::string changed_;      // why the file is not the one opened; sticks
    // When the present wait for the lock began.
    MonotonicClock::time_point busy_since_{};
};
