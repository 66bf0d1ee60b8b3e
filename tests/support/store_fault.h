// A users.db that refuses writes, as a locked or full store does, made from
// outside the program that uses it: a trigger that aborts the update.  The
// program's own connection sees it at its next statement.
#pragma once

#include <sqlite3.h>

#include <string>

// Aborts every update of `on` ("users", or "password_hash ON users" for the
// hash alone) with `message`, until allow_store_writes.
inline bool refuse_store_writes(const std::string& db_path, const std::string& on,
                                const std::string& message) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK;
    std::string what = on == "users" ? "UPDATE ON users" : "UPDATE OF " + on;
    std::string sql = "CREATE TRIGGER refuse_writes BEFORE " + what + " BEGIN SELECT RAISE(ABORT, '" +
                      message + "'); END";
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

inline bool allow_store_writes(const std::string& db_path) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "DROP TRIGGER refuse_writes", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}
