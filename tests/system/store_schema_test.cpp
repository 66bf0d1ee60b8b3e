// The one schema sequence: every kind of store made new is at the last
// version, and a store left at any earlier version, made by the steps up
// to it alone, is brought to the last one on open and then does all a
// store does (users, keys, the failed logins per name).
#include "system/store_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "system/pg_connection.h"
#include "system/pg_login_failures.h"
#include "system/pg_schema.h"
#include "system/pg_user_store.h"
#include "system/sqlite_user_store.h"
#include "tests/support/older_store.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {

const SchemaStep* steps(size_t* count) { return schema_steps(count); }

// What every store does once brought to the last version.
void does_everything(UserStore& store, const std::string& at) {
    // Added as "Anna" but addressed as "anna" from here on, so every call below also relies on
    // names being matched without regard to case.
    store.add(named("Anna"), "pw", 0);
    store.add_key("anna", {"ssh-ed25519", "AAAAkey", "", 1});
    EXPECT_EQ(store.keys("anna").size(), 1u) << at;
    EXPECT_TRUE(store.check_password("anna", "pw")) << at;
    // Read before any choice is set: an account without one must give the default value, in an
    // upgraded store as in a new one.
    EXPECT_EQ(store.terminal_choice("anna"), TerminalChoice{}) << at;
    store.set_terminal_choice("anna", {CharsetChoice::Utf8, true});
    EXPECT_EQ(store.terminal_choice("anna"), (TerminalChoice{CharsetChoice::Utf8, true})) << at;
    // The two takes below depend on this call: step 6 is one above the 5 given here, and "h" is
    // the one entry in the list.
    store.set_codes("anna", {"sealed", 5, {"h"}});
    EXPECT_TRUE(store.take_code_step("anna", 6)) << at;
    EXPECT_TRUE(store.take_recovery_code("anna", "h")) << at;
    store.check();
}

}  // namespace

TEST(StoreSchema, TheStepsAreOneSequenceForBothKinds) {
    size_t count = 0;
    const SchemaStep* all = steps(&count);
    ASSERT_EQ(count, size_t(STORE_SCHEMA_VERSION));
    EXPECT_EQ(SqliteUserStore::SCHEMA_VERSION, STORE_SCHEMA_VERSION);
    EXPECT_EQ(PG_SCHEMA_VERSION, STORE_SCHEMA_VERSION);
    for (size_t i = 0; i < count; ++i) {
        // Numbered as they are applied, and each doing something somewhere.
        EXPECT_EQ(std::string(all[i].what).rfind(std::to_string(i + 1) + ": ", 0), 0u)
            << all[i].what;
        // A step may be empty for one kind of store but not for both, which lets the two kinds
        // share one numbering.
        EXPECT_TRUE(*all[i].sqlite != '\0' || *all[i].postgres != '\0') << all[i].what;
    }
}

TEST(StoreSchema, ASqliteStoreAtEveryEarlierVersionIsBroughtToTheLast) {
    size_t count = 0;
    const SchemaStep* all = steps(&count);
    {
        TempDir dir;
        SqliteUserStore made(dir / "users.db", kCheap, true);
        EXPECT_EQ(sqlite_schema_version(dir / "users.db"), STORE_SCHEMA_VERSION);
    }
    // Starts at 1 and stops short of count, as the newly made store above covers the last version.
    // With three steps, versions 1 and 2 would be tried.
    for (size_t version = 1; version < count; ++version) {
        TempDir dir;
        std::string path = dir / "users.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Version 2, for example, is built from all[0] and all[1].
        for (size_t v = 0; v < version; ++v) {
            ASSERT_EQ(sqlite3_exec(db, all[v].sqlite, nullptr, nullptr, nullptr), SQLITE_OK)
                << all[v].what;
        }
        std::string set = "PRAGMA user_version=" + std::to_string(version);
        ASSERT_EQ(sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        {
            // The inner block destroys the store before the version is read again, so the check
            // after it sees what was left in the file.
            SqliteUserStore store(path, kCheap);
            does_everything(store, "from version " + std::to_string(version));
        }
        EXPECT_EQ(sqlite_schema_version(path), STORE_SCHEMA_VERSION) << "from " << version;
    }
}

TEST(StoreSchema, APostgresStoreAtEveryEarlierVersionIsBroughtToTheLast) {
    std::string why;
    PgServer* server = PgServer::shared(&why);
    if (server == nullptr) GTEST_SKIP() << "PostgreSQL: " << why;
    size_t count = 0;
    const SchemaStep* all = steps(&count);
    for (size_t version = 1; version < count; ++version) {
        TempDir dir;
        std::string database = pg_database_for(dir.path);
        // The name comes from this round's temporary directory, so no round finds the tables of
        // the one before.
        server->create_database(database);
        std::string statements = "CREATE TABLE schema_version (version integer NOT NULL);"
                                 "INSERT INTO schema_version VALUES (" +
                                 std::to_string(version) + ");";
        // The texts are joined with nothing between them, so each step has to end its own last
        // statement with a semicolon.
        for (size_t v = 0; v < version; ++v) statements += all[v].postgres;
        server->sql(database, statements);
        // Shared by the store, the failure count and the final version query, so it is made
        // outside the block that ends the store.
        auto db = std::make_shared<PgConnection>(server->url(database), server->password_file());
        {
            PgUserStore store(db, kCheap);
            does_everything(store, "from version " + std::to_string(version));
        }
        PgLoginFailures failures(db, 5);
        failures.set_name_limit(3);
        // Recorded and asked for at the same time, 1000, and under the same name_key, so exactly
        // one failure must be counted.
        failures.record_name(name_key("Anna"), 1000);
        EXPECT_EQ(failures.name_recent(name_key("Anna"), 1000), 1) << "from " << version;
        EXPECT_EQ(db->exec("SELECT version FROM schema_version").number(0, 0),
                  STORE_SCHEMA_VERSION);
    }
}
