/*
 * Decides from a stored version number whether a database can be used as it is, has to be migrated
 * or must be refused. prepare_pg_schema first reads the version without a lock, and takes the lock
 * and a transaction only when the version is behind, reading it again inside. The schema_checked
 * flag on the connection lets later calls return at once, unless they ask to create.
 */
#include "system/pg_schema.h"

#include <string>

#include "system/pg_connection.h"
#include "system/store_schema.h"

namespace {

// The version of the tables, or -1 where there are none.
int stored_version(PgConnection& db) {
    // From the catalog's rows, not its caches: they may not know yet of a
    // table that another session made while this one waited for the lock.
    PgResult found = db.exec(
        "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE c.relname = 'schema_version' AND n.nspname = current_schema()",
        {}, "reading the schema version");
    if (found.number(0, 0) == 0) return -1;
    // An empty version table gives 0 through coalesce, so migration starts from the first step.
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
        // Held for the transaction, so its end releases the lock and no path has to unlock it.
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
        size_t count = 0;
        const SchemaStep* steps = schema_steps(&count);
        // Step v leads from version v to v + 1: a store at 3 starts with steps[3]. A step with an
        // empty script changes nothing here.
        for (size_t v = size_t(version); v < count; ++v) {
            if (*steps[v].postgres != '\0') {
                db.exec_script(steps[v].postgres, "migrating the schema");
            }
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
    // Set last, so a call that threw leaves the next one to check again.
    db.schema_checked = true;
}
