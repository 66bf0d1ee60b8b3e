// Every implementation of the system's store, node registry, failure
// count and connections in the login, for the cases that hold for all of them: a test suite runs once
// per row.  Each row opens its parts over a test's own directory; opening
// twice gives two connections to the same state, as two node processes
// have.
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
#include "system/sqlite_user_store.h"
#include "system/user_store.h"

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<UserStore>(const std::string& dir, HashCost cost, bool create)>
        open_store;
    std::function<std::unique_ptr<NodeRegistry>(const std::string& dir, int max_nodes)>
        open_registry;
    std::function<std::unique_ptr<LoginFailures>(const std::string& dir, int per_minute)>
        open_failures;
    std::function<std::unique_ptr<LoginConnections>(const std::string& dir, int per_address)>
        open_connections;
};

inline std::vector<StoreKind> store_kinds() {
    return {
        {"Files",
         [](const std::string& dir, HashCost cost, bool create) -> std::unique_ptr<UserStore> {
             return std::make_unique<SqliteUserStore>(dir + "/users.db", cost, create);
         },
         [](const std::string& dir, int max_nodes) -> std::unique_ptr<NodeRegistry> {
             return std::make_unique<FileNodeRegistry>(dir, max_nodes);
         },
         [](const std::string& dir, int per_minute) -> std::unique_ptr<LoginFailures> {
             return std::make_unique<FileLoginFailures>(dir + "/login-failures", per_minute);
         },
         [](const std::string& dir, int per_address) -> std::unique_ptr<LoginConnections> {
             return std::make_unique<FileLoginConnections>(dir + "/logins", per_address);
         }},
    };
}

// For INSTANTIATE_TEST_SUITE_P: the row's name in the test's name.
inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param.name;
}

inline void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }
