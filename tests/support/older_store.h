// A users.db as an older program left it: a store made now, with its users,
// has the later steps of the schema taken back out, so that the tests of the
// upgrade on open see the rows a caller made before the upgrade.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "system/store_schema.h"

// What takes each SQLite step back out; kSqliteUndo[N - 1] undoes step N
// ("" where the step has nothing to do in users.db, step 1 is never undone).
inline const char* const kSqliteUndo[] = {
    "",
    "DROP TABLE user_keys;",
    "",
    "DROP TABLE door_profiles;",
    "DROP TABLE bans;",
    "DROP TABLE user_codes; DROP TABLE user_recovery_codes;"
    " ALTER TABLE users DROP COLUMN charset_choice;"
    " ALTER TABLE users DROP COLUMN fixed_window;",
};

// The version users.db says it has, or -1 where it cannot be read.
inline int64_t sqlite_schema_version(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    int64_t version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        version = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return version;
}

// Takes the closed store at `path` back to `version`, last step first.
// Gives "" or what went wrong; a step this file does not know how to undo
// is an error, never a store left half new.
inline std::string roll_back_sqlite_store(const std::string& path, int version) {
    constexpr int known = int(sizeof kSqliteUndo / sizeof kSqliteUndo[0]);
    if (STORE_SCHEMA_VERSION > known) {
        return "no undo for step " + std::to_string(known + 1) + " in tests/support/older_store.h";
    }
    std::string statements;
    for (int step = STORE_SCHEMA_VERSION; step > version; --step) {
        statements += kSqliteUndo[step - 1];
    }
    statements += " PRAGMA user_version=" + std::to_string(version);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    char* error = nullptr;
    std::string why;
    if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        why = error ? error : "failed";
    }
    sqlite3_free(error);
    sqlite3_close(db);
    return why;
}
