/*
 * Keeps failed logins as table rows of an address and a time, and counts those inside a sliding
 * window. Counting and adding happen together in count_unless_at(), under a lock for the address;
 * record() uses the same path without a limit.
 */
#include "system/pg_login_failures.h"

#include <string>

#include "system/pg_connection.h"
#include "system/pg_schema.h"

PgLoginFailures::PgLoginFailures(std::shared_ptr<PgConnection> db, int per_minute)
    : LoginFailures(per_minute), db_(std::move(db)) {
    prepare_pg_schema(*db_);
}

int PgLoginFailures::recent(std::string_view address, std::time_t now) {
    // A failure at `now` counts, one exactly WINDOW_SECONDS old no longer does.
    PgResult count = db_->exec(
        "SELECT count(*) FROM login_failures WHERE address = $1"
        " AND at <= $2::bigint AND at > $2::bigint - $3::bigint",
        {address, std::to_string(now), std::to_string(WINDOW_SECONDS)}, "counting failed logins");
    return int(count.number(0, 0));
}

void PgLoginFailures::record(std::string_view address, std::time_t now) {
    // A limit of 0 makes the insert unconditional.
    count_unless_at(address, now, 0);
}

bool PgLoginFailures::count_unless_at(std::string_view address, std::time_t now, int limit) {
    const char* doing = "counting a failed login";
    // This relies on read committed isolation, where each statement sees what was committed before
    // it began, including the row of whoever held the lock last.
    PgTransaction tx(*db_, doing);
    // The address's tries one at a time, on every front end: the count is
    // read after the lock, so two at once cannot both pass below the limit.
    db_->exec("SELECT pg_advisory_xact_lock($1::integer, hashtext($2))",
              {std::to_string(PG_LOCK_FAILURES), address}, doing);
    // What has left the window goes in the same statement.
    PgResult counted = db_->exec(
        "WITH gone AS (DELETE FROM login_failures WHERE at <= $2::bigint - $3::bigint),"
        " recent AS (SELECT count(*) AS n FROM login_failures WHERE address = $1"
        "   AND at <= $2::bigint AND at > $2::bigint - $3::bigint)"
        " INSERT INTO login_failures (address, at)"
        " SELECT $1, $2::bigint FROM recent WHERE $4::integer <= 0 OR n < $4::integer",
        {address, std::to_string(now), std::to_string(WINDOW_SECONDS), std::to_string(limit)},
        doing);
    // With a limit of 3, two recent failures add a row and three add none. The commit comes either
    // way, to keep the clean-up and free the lock.
    tx.commit();
    return counted.changed() == 1;
}

// Several failures can share one second, so a single row is picked by its ctid; deleting by
// address and time would take them all.
void PgLoginFailures::forgive(std::string_view address, std::time_t when) {
    db_->exec("DELETE FROM login_failures WHERE ctid = (SELECT ctid FROM login_failures"
              " WHERE address = $1 AND at = $2::bigint LIMIT 1)",
              {address, std::to_string(when)}, "taking back a failed login");
}
