/*
 * Counts failed logins in two PostgreSQL tables, by address and by name, with the time given by
 * the caller rather than read from the server's clock. An address is limited through
 * count_unless_at, which checks and records in one step under a lock. Names are recorded without a
 * check, and an unlock is a marker row from which name_recent starts counting. Adding a row to
 * either table also sweeps out expired ones.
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
    PgResult count = db_->exec(
        "SELECT count(*) FROM login_failures WHERE address = $1"
        " AND at <= $2::bigint AND at > $2::bigint - $3::bigint",
        {address, std::to_string(now), std::to_string(WINDOW_SECONDS)}, "counting failed logins");
    return int(count.number(0, 0));
}

void PgLoginFailures::record(std::string_view address, std::time_t now) {
    // With a limit of 0 the INSERT's condition holds whatever the count, so the failure is always
    // added.
    count_unless_at(address, now, 0);
}

// With a limit of 3 and two tries in the window, n is 2, one row goes in and the answer is true;
// with three tries none goes in and it is false. The lock lasts until the transaction ends, and
// addresses whose hashtext is equal merely wait for each other.
bool PgLoginFailures::count_unless_at(std::string_view address, std::time_t now, int limit) {
    const char* doing = "counting a failed login";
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
    tx.commit();
    // This is the INSERT's row count; the rows deleted inside the WITH are not in it.
    return counted.changed() == 1;
}

void PgLoginFailures::forgive(std::string_view address, std::time_t when) {
    // Several failures can share one second: ctid with LIMIT 1 picks a single row, where matching
    // address and time alone would delete them all.
    db_->exec("DELETE FROM login_failures WHERE ctid = (SELECT ctid FROM login_failures"
              " WHERE address = $1 AND at = $2::bigint LIMIT 1)",
              {address, std::to_string(when)}, "taking back a failed login");
}

// A name's key is bytes; the table keeps it as bytea.
namespace {

std::string bytea_hex(std::string_view key) {
    static const char digits[] = "0123456789abcdef";
    std::string hex = "\\x";
    for (char c : key) {
        auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

}  // namespace

// An unlock is a row of its own: the hour counts what came after it.
int PgLoginFailures::name_recent(std::string_view key, std::time_t now) {
    // Without an unlock row max(at) is null and the comparison would drop every row; the -1 lets
    // them count.
    PgResult count = db_->exec(
        "SELECT count(*) FROM name_failures WHERE name_key = $1::bytea AND NOT unlock"
        " AND at <= $2::bigint AND at > $2::bigint - $3::bigint"
        " AND at > coalesce((SELECT max(at) FROM name_failures"
        "                    WHERE name_key = $1::bytea AND unlock), -1)",
        {bytea_hex(key), std::to_string(now), std::to_string(NAME_WINDOW_SECONDS)},
        "counting a name's failed logins");
    return int(count.number(0, 0));
}

void PgLoginFailures::record_name(std::string_view key, std::time_t now) {
    add_name_row(key, now, false, "counting a name's failed login");
}

void PgLoginFailures::add_name_row(std::string_view key, std::time_t now, bool unlock,
                                   const char* doing) {
    // The transaction joins the new row with the sweep, which takes expired rows of every name,
    // not just this one's.
    PgTransaction tx(*db_, doing);
    db_->exec("DELETE FROM name_failures WHERE at <= $1::bigint - $2::bigint",
              {std::to_string(now), std::to_string(NAME_KEPT_SECONDS)}, doing);
    db_->exec("INSERT INTO name_failures (name_key, at, unlock)"
              " VALUES ($1::bytea, $2::bigint, $3::boolean)",
              {bytea_hex(key), std::to_string(now), unlock ? "true" : "false"}, doing);
    tx.commit();
}

int PgLoginFailures::take_name_failures(std::string_view key, std::time_t now) {
    // Deleting and counting in one statement means that of two callers at once only one is told of
    // a given failure. Unlock rows and expired ones are deleted too, but not counted.
    PgResult taken = db_->exec(
        "WITH gone AS (DELETE FROM name_failures WHERE name_key = $1::bytea"
        "              RETURNING at, unlock)"
        " SELECT count(*) FROM gone WHERE NOT unlock"
        " AND at <= $2::bigint AND at > $2::bigint - $3::bigint",
        {bytea_hex(key), std::to_string(now), std::to_string(NAME_KEPT_SECONDS)},
        "telling a name's failed logins");
    return int(taken.number(0, 0));
}

void PgLoginFailures::clear_name(std::string_view key, std::time_t now) {
    add_name_row(key, now, true, "unlocking a name");
}
