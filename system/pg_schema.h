// A board's tables in PostgreSQL: the users, the system's values, the
// live nodes and the failed logins, with a schema version and the
// migrations from every older one (system/store_schema.h).  Whoever opens the store first after
// an upgrade applies what is missing, under a lock, so that front ends
// started together do it once.
#pragma once

#include <cstdint>

class PgConnection;

#include "system/store_schema.h"

// The schema's version in PostgreSQL: the one sequence of every store.
inline constexpr int PG_SCHEMA_VERSION = STORE_SCHEMA_VERSION;

// Advisory locks, in their two-key form.  The board's own: key 0 guards
// the migrations, key 1 the node registry's changes.  Each live node holds
// (PG_LOCK_NODE, its number) for as long as its session lasts, and each
// front end's server (PG_LOCK_SERVER, a hash of the front end's name).  A
// login's try is counted under (PG_LOCK_FAILURES, a hash of the address).
inline constexpr int32_t PG_LOCK_BOARD = 0x50454C00;
inline constexpr int32_t PG_LOCK_NODE = 0x50454C01;
inline constexpr int32_t PG_LOCK_SERVER = 0x50454C02;
inline constexpr int32_t PG_LOCK_FAILURES = 0x50454C03;
inline constexpr int32_t PG_LOCK_BOARD_SCHEMA = 0;
inline constexpr int32_t PG_LOCK_BOARD_REGISTRY = 1;

// Brings the database to the current schema once per connection.  Without
// `create` a database without the tables is refused (it holds no board);
// with it the tables are made, and a database that holds users already is
// refused.  Throws StoreError.
void prepare_pg_schema(PgConnection& db, bool create = false);
