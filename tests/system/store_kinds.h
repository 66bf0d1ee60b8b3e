// Every implementation of the system's store, node registry, failure
// count and connections in the login, for the cases that hold for all of them: a test suite runs once
// per row.  Each row opens its parts over a test's own directory; opening
// twice gives two connections to the same state, as two node processes
// have.  A row whose server is missing skips its cases with the reason.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "system/login_connections.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/pg_connection.h"
#include "system/pg_login_failures.h"
#include "system/pg_node_registry.h"
#include "system/pg_schema.h"
#include "system/pg_user_store.h"
#include "system/sqlite_user_store.h"
#include "system/user_store.h"
#include "tests/support/pg_server.h"

// The cheapest cost libsodium allows: the tests check behaviour, not cost.
constexpr HashCost kCheap{8, 1};

inline UserRecord named(const char* name) {
    UserRecord r;
    r.name().assign(name);
    return r;
}

struct StoreKind {
    const char* name;
    // How [system] nodes limits a front end: false, the numbers 1 to nodes
    // (one front end has them all); true, how many of its nodes are on
    // line (the numbers are shared).
    bool limit_counts_nodes;
    // Readies the row's state for a test directory; the reason to skip
    // when it cannot.  Called in the test's own process, before any fork.
    std::function<std::string(const std::string& dir)> prepare;
    std::function<std::unique_ptr<UserStore>(const std::string& dir, HashCost cost, bool create)>
        open_store;
    std::function<std::unique_ptr<NodeRegistry>(const std::string& dir, int max_nodes,
                                                const std::string& front_end)>
        open_registry;
    std::function<std::unique_ptr<LoginFailures>(const std::string& dir, int per_minute)>
        open_failures;
    std::function<std::unique_ptr<LoginConnections>(const std::string& dir, int per_address)>
        open_connections;
};

// A connection of its own to the test directory's database.
inline std::shared_ptr<PgConnection> test_pg_connection(const std::string& dir) {
    PgServer* server = PgServer::shared(nullptr);
    if (server == nullptr) throw std::runtime_error("no PostgreSQL server");
    return std::make_shared<PgConnection>(server->url(pg_database_for(dir)),
                                          server->password_file());
}

inline std::unique_ptr<LoginConnections> file_login_connections(const std::string& dir,
                                                               int per_address) {
    return std::make_unique<FileLoginConnections>(dir + "/logins", per_address);
}

inline std::vector<StoreKind> store_kinds() {
    return {
        {"Files", false, [](const std::string&) { return std::string(); },
         [](const std::string& dir, HashCost cost, bool create) -> std::unique_ptr<UserStore> {
             return std::make_unique<SqliteUserStore>(dir + "/users.db", cost, create);
         },
         [](const std::string& dir, int max_nodes,
            const std::string& front_end) -> std::unique_ptr<NodeRegistry> {
             return std::make_unique<FileNodeRegistry>(dir, max_nodes, front_end);
         },
         [](const std::string& dir, int per_minute) -> std::unique_ptr<LoginFailures> {
             return std::make_unique<FileLoginFailures>(dir + "/login-failures", per_minute);
         },
         file_login_connections},
        {"PostgreSQL", true,
         [](const std::string& dir) {
             std::string why;
             PgServer* server = PgServer::shared(&why);
             if (server == nullptr) return why;
             server->create_database(pg_database_for(dir));
             // The tables, as the copy into a new database makes them.
             prepare_pg_schema(*test_pg_connection(dir), true);
             return std::string();
         },
         [](const std::string& dir, HashCost cost, bool create) -> std::unique_ptr<UserStore> {
             return std::make_unique<PgUserStore>(test_pg_connection(dir), cost, create);
         },
         [](const std::string& dir, int max_nodes,
            const std::string& front_end) -> std::unique_ptr<NodeRegistry> {
             return std::make_unique<PgNodeRegistry>(test_pg_connection(dir), max_nodes,
                                                     front_end);
         },
         [](const std::string& dir, int per_minute) -> std::unique_ptr<LoginFailures> {
             return std::make_unique<PgLoginFailures>(test_pg_connection(dir), per_minute);
         },
         // Connections in the login are each machine's, whatever the store.
         file_login_connections},
    };
}

// For INSTANTIATE_TEST_SUITE_P: the row's name in the test's name.
inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param.name;
}

inline void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

// In a fixture's SetUp: readies the row, or skips the case saying why.
#define PREPARE_STORE_KIND_OR_SKIP(kind, dir)                                   \
    do {                                                                        \
        std::string why_not_ = (kind).prepare(dir);                             \
        if (!why_not_.empty()) GTEST_SKIP() << (kind).name << ": " << why_not_; \
    } while (0)
