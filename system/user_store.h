// users.db: the system's users.
//
// One row per user: the host-format UserRecord bytes with the password
// bytes zeroed, and apart from them the password's Argon2id hash.  Names
// are unique without regard to case.  Record numbers come from the store,
// rise, and are never given again, also after a delete.  The database runs
// in WAL mode with synchronous=FULL, so a write that returned survives a
// crash of the process or the machine.
//
// A connection belongs to the process that opened it; open a new store
// after a fork.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "system/password_hash.h"
#include "host/records.h"

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Today's date and the time of day in the records' form (two-digit year).
RecordDate record_date(std::time_t when);
RecordTime record_time(std::time_t when);

// The key names are compared by: code page 437 upper case, umlauts and the
// other accented letters with a capital included.
std::string name_key(std::string_view name_cp437);

class UserStore {
public:
    static constexpr int SCHEMA_VERSION = 1;

    // Opens the database; `create` makes a new one (and refuses an
    // existing file).
    UserStore(const std::string& path, HashCost cost, bool create = false);
    ~UserStore();
    UserStore(const UserStore&) = delete;
    UserStore& operator=(const UserStore&) = delete;

    // A new user: the record as given (name set, password bytes ignored),
    // with the next record number and first_login today.  Returns the
    // record as stored.  Throws StoreError when the name is taken.
    UserRecord add(UserRecord record, std::string_view password, std::time_t now);

    std::optional<UserRecord> find(std::string_view name_cp437);
    std::vector<UserRecord> list();
    uint32_t count();

    // True when the name exists and the password is its password.  Takes
    // the hash's time also for a name that does not exist, so a caller
    // cannot tell the two apart by the clock.
    bool check_password(std::string_view name_cp437, std::string_view password);

    // Writes the record's bytes (password zeroed) when they differ from the
    // stored ones; with a new password its hash in the same transaction.
    // Returns true when something was written.
    bool save(const UserRecord& record, const std::string* new_password = nullptr);

    // A new password: its hash and today's last_password_change.
    void set_password(std::string_view name_cp437, std::string_view password, std::time_t now);

    // Removes the user; false when there is none of that name.
    bool remove(std::string_view name_cp437);

    // The name (code page 437) of the last user who logged in.
    std::string last_caller();
    void set_last_caller(std::string_view name_cp437);

    // Hashes with the store's cost.
    std::string hash(std::string_view password) const { return hash_password(password, cost_); }

private:
    void exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    [[noreturn]] void fail(const std::string& what);

    sqlite3* db_ = nullptr;
    HashCost cost_;
    std::string dummy_hash_;
};
