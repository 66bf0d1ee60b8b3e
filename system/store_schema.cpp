/*
 * Holds the SQL that builds the store's tables as a constant array, one element per version, each
 * with a description, the SQLite statements and the PostgreSQL statements. schema_steps() hands
 * the array out; nothing here runs a statement or looks at a store. A caller takes the column for
 * its database and goes on from the version its store has: at version 4, elements 4 and 5 remain,
 * which are steps 5 and 6. The order matters, since later steps alter or refer to the users table
 * that step 1 makes.
 */
#include "system/store_schema.h"

#include <iterator>

namespace {

// A string may hold several statements, so whoever runs it must run them all. The columns differ
// in more than type names: PostgreSQL's user_keys, user_codes and user_recovery_codes refer to
// users with ON DELETE CASCADE, while the SQLite tables declare no reference, so there the schema
// itself removes no row along with its user. Step 6 gives its NOT NULL columns a default because
// users may hold rows by then, and those rows need a value. Except for SQLite's user_keys, CREATE
// TABLE fails where the table exists, so a step runs once per store.
const SchemaStep STEPS[] = {
    {"1: the users with their numbers and the system's values; in PostgreSQL also the "
     "nodes and the failed logins per address, which a SQLite board keeps in nodes/",
     "CREATE TABLE users ("
     " record_number INTEGER PRIMARY KEY AUTOINCREMENT,"
     " name TEXT NOT NULL,"
     " name_key BLOB NOT NULL UNIQUE,"
     " record BLOB NOT NULL,"
     " password_hash TEXT NOT NULL);"
     "CREATE TABLE system (key TEXT PRIMARY KEY, value BLOB);",
     "CREATE TABLE users ("
     " record_number bigint PRIMARY KEY,"
     " name text NOT NULL,"
     " name_key bytea NOT NULL UNIQUE,"
     " record bytea NOT NULL,"
     " password_hash text NOT NULL);"
     // The next record number, given out in the adding transaction, so a
     // number is used once and an add that fails uses none.
     "CREATE TABLE user_numbers (next_number bigint NOT NULL);"
     "INSERT INTO user_numbers VALUES (1);"
     "CREATE TABLE system_values (key text PRIMARY KEY, value bytea NOT NULL);"
     // A row per node taken; it is live while its session holds the node's
     // advisory lock, and left behind by a session that died.
     "CREATE TABLE nodes ("
     " node integer PRIMARY KEY,"
     " front_end text NOT NULL,"
     " pid integer NOT NULL,"
     " backend_pid integer NOT NULL,"
     " user_key bytea,"
     " user_name bytea NOT NULL DEFAULT '',"
     " since timestamptz NOT NULL DEFAULT now());"
     "CREATE INDEX nodes_user_key ON nodes (user_key);"
     "CREATE TABLE login_failures (address text NOT NULL, at bigint NOT NULL);"
     "CREATE INDEX login_failures_address ON login_failures (address, at);"},

    {"2: the users' public keys for SSH, in the order added",
     "CREATE TABLE IF NOT EXISTS user_keys ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " record_number INTEGER NOT NULL,"
     " type TEXT NOT NULL,"
     " key TEXT NOT NULL,"
     " comment TEXT NOT NULL,"
     " added INTEGER NOT NULL,"
     " UNIQUE (record_number, key));",
     "CREATE TABLE user_keys ("
     " id bigserial PRIMARY KEY,"
     " record_number bigint NOT NULL REFERENCES users ON DELETE CASCADE,"
     " type text NOT NULL,"
     " key text NOT NULL,"
     " comment text NOT NULL,"
     " added bigint NOT NULL,"
     " UNIQUE (record_number, key));"},

    // An unlock is a row of the name's too, after which the hour counts.
    {"3: the failed logins per user name, which a SQLite board keeps in nodes/",
     "",
     "CREATE TABLE name_failures ("
     " name_key bytea NOT NULL, at bigint NOT NULL, unlock boolean NOT NULL);"
     "CREATE INDEX name_failures_key ON name_failures (name_key, at);"},
    {"4: the door callers of other boards, one row per (board, key)",
     "CREATE TABLE door_profiles ("
     " board TEXT NOT NULL,"
     " board_key BLOB NOT NULL,"
     " profile_key BLOB NOT NULL,"
     " record BLOB NOT NULL,"
     " created INTEGER NOT NULL,"
     " PRIMARY KEY (board_key, profile_key));",
     "CREATE TABLE door_profiles ("
     " board text NOT NULL,"
     " board_key bytea NOT NULL,"
     " profile_key bytea NOT NULL,"
     " record bytea NOT NULL,"
     " created bigint NOT NULL,"
     " PRIMARY KEY (board_key, profile_key));"},
    // `ends` 0 is for ever.
    {"5: the banned addresses and ranges, which every front end sees",
     "CREATE TABLE bans ("
     " address_range TEXT PRIMARY KEY,"
     " ends INTEGER NOT NULL,"
     " reason TEXT NOT NULL,"
     " added INTEGER NOT NULL);",
     "CREATE TABLE bans ("
     " address_range text PRIMARY KEY,"
     " ends bigint NOT NULL,"
     " reason text NOT NULL,"
     " added bigint NOT NULL);"},
    {"6: the caller's own account: the terminal choices beside the record (every user"
     " automatic), the one-time codes and their recovery codes",
     "ALTER TABLE users ADD COLUMN charset_choice INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE users ADD COLUMN fixed_window INTEGER NOT NULL DEFAULT 0;"
     "CREATE TABLE user_codes ("
     " record_number INTEGER PRIMARY KEY,"
     " secret BLOB NOT NULL,"
     " last_step INTEGER NOT NULL);"
     "CREATE TABLE user_recovery_codes ("
     " record_number INTEGER NOT NULL,"
     " hash TEXT NOT NULL,"
     " PRIMARY KEY (record_number, hash));",
     "ALTER TABLE users ADD COLUMN charset_choice integer NOT NULL DEFAULT 0;"
     "ALTER TABLE users ADD COLUMN fixed_window boolean NOT NULL DEFAULT false;"
     "CREATE TABLE user_codes ("
     " record_number bigint PRIMARY KEY REFERENCES users ON DELETE CASCADE,"
     " secret bytea NOT NULL,"
     " last_step bigint NOT NULL);"
     "CREATE TABLE user_recovery_codes ("
     " record_number bigint NOT NULL REFERENCES users ON DELETE CASCADE,"
     " hash text NOT NULL,"
     " PRIMARY KEY (record_number, hash));"},
};
// Ties the array to the number in the header: a seventh step added here without raising
// STORE_SCHEMA_VERSION from 6, or the number raised without a step, stops the build.
static_assert(std::size(STEPS) == STORE_SCHEMA_VERSION);

}  // namespace

// `count` must not be null, as it is written without a test. The array has static storage, so the
// pointer stays valid for the whole run and the caller frees nothing.
const SchemaStep* schema_steps(size_t* count) {
    *count = std::size(STEPS);
    return STEPS;
}
