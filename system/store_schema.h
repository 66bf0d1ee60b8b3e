// The store's schema: one numbered sequence of steps for every kind of
// store.  Step N takes a store from version N - 1 to N and means the same
// for SQLite and PostgreSQL, so that a version number says the same of a
// users.db as of a database, and a backup, a restore, a copy or a further
// front end can tell from it alone what a store holds.  A part that one
// kind keeps outside the store (SQLite boards count failed logins in
// nodes/) is a step with nothing to do for that kind.
//
// Append only: a step that shipped is never changed.
#pragma once

#include <cstddef>

struct SchemaStep {
    const char* what;      // what the step brings, for the reader
    const char* sqlite;    // statements for users.db; "" where it has none
    const char* postgres;  // statements for PostgreSQL; "" where it has none
};

// The steps in order: steps()[N - 1] is step N.
const SchemaStep* schema_steps(size_t* count);

// The version a store of this program has: the number of steps.
inline constexpr int STORE_SCHEMA_VERSION = 6;
