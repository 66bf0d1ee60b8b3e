#include "system/pg_schema.h"

#include <iterator>
#include <string>

#include "system/pg_connection.h"

namespace {

// MIGRATIONS[v] takes a database from version v to v + 1.  Append only:
// a step that shipped is never changed.
const char* const MIGRATIONS[] = {
    // 0 -> 1: the users with their numbers, the system's values, the
    // nodes and the failed logins.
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
    "CREATE INDEX login_failures_address ON login_failures (address, at);",
    // 1 -> 2: the users' public keys for SSH, in the order added.
    "CREATE TABLE user_keys ("
    " id bigserial PRIMARY KEY,"
    " record_number bigint NOT NULL REFERENCES users ON DELETE CASCADE,"
    " type text NOT NULL,"
    " key text NOT NULL,"
    " comment text NOT NULL,"
    " added bigint NOT NULL,"
    " UNIQUE (record_number, key));",
    // 2 -> 3: the failed logins per user name.
    // An unlock is a row of the name's too, after which the hour counts.
    "CREATE TABLE name_failures ("
    " name_key bytea NOT NULL, at bigint NOT NULL, unlock boolean NOT NULL);"
    "CREATE INDEX name_failures_key ON name_failures (name_key, at);",
    // 3 -> 4: the caller's own account: the terminal choices beside the
    // record (every user automatic), the one-time codes and their
    // recovery codes.
    "ALTER TABLE users ADD COLUMN charset_choice integer NOT NULL DEFAULT 0;"
    "ALTER TABLE users ADD COLUMN fixed_window boolean NOT NULL DEFAULT false;"
    "CREATE TABLE user_codes ("
    " record_number bigint PRIMARY KEY REFERENCES users ON DELETE CASCADE,"
    " secret bytea NOT NULL,"
    " last_step bigint NOT NULL);"
    "CREATE TABLE user_recovery_codes ("
    " record_number bigint NOT NULL REFERENCES users ON DELETE CASCADE,"
    " hash text NOT NULL,"
    " PRIMARY KEY (record_number, hash));",
};
static_assert(std::size(MIGRATIONS) == PG_SCHEMA_VERSION);

// The version of the tables, or -1 where there are none.
int stored_version(PgConnection& db) {
    // From the catalog's rows, not its caches: they may not know yet of a
    // table that another session made while this one waited for the lock.
    PgResult found = db.exec(
        "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE c.relname = 'schema_version' AND n.nspname = current_schema()",
        {}, "reading the schema version");
    if (found.number(0, 0) == 0) return -1;
    PgResult version = db.exec("SELECT coalesce(max(version), 0) FROM schema_version", {},
                               "reading the schema version");
    return int(version.number(0, 0));
}

}  // namespace

void prepare_pg_schema(PgConnection& db, bool create) {
    if (db.schema_checked && !create) return;
    int version = stored_version(db);
    if (version < 0 && !create) {
        throw StoreError(db.where() +
                         " holds no Pelorand store; copy one there with"
                         " `pelorand store copy --to URL`");
    }
    if (version > PG_SCHEMA_VERSION) {
        throw StoreError(db.where() + " was made by a newer Pelorand (schema " +
                         std::to_string(version) + ")");
    }
    if (version < PG_SCHEMA_VERSION) {
        PgTransaction tx(db, "migrating the schema");
        db.exec("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
                {std::to_string(PG_LOCK_BOARD), std::to_string(PG_LOCK_BOARD_SCHEMA)},
                "migrating the schema");
        // Another front end may have done it while this one waited.
        version = stored_version(db);
        if (version < 0) {
            db.exec("CREATE TABLE schema_version (version integer NOT NULL)", {},
                    "migrating the schema");
            db.exec("INSERT INTO schema_version VALUES (0)", {}, "migrating the schema");
            version = 0;
        }
        for (int v = version; v < PG_SCHEMA_VERSION; ++v) {
            db.exec_script(MIGRATIONS[v], "migrating the schema");
        }
        db.exec("UPDATE schema_version SET version = $1::integer",
                {std::to_string(PG_SCHEMA_VERSION)}, "migrating the schema");
        tx.commit();
    }
    if (create) {
        PgResult users = db.exec("SELECT count(*) FROM users", {}, "counting the users");
        if (users.number(0, 0) > 0) {
            throw StoreRefused(db.where() + " holds users already; refusing to overwrite them");
        }
    }
    db.schema_checked = true;
}
