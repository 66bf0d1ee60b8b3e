// What only the PostgreSQL store has: its URI, its schema and migrations,
// its session and what a lost one means, front ends sharing the nodes.
// The cases every store shares are in user_store_test.cpp and friends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "system/pg_connection.h"
#include "system/pg_node_registry.h"
#include "system/pg_schema.h"
#include "system/pg_user_store.h"
#include "system/sqlite_user_store.h"
#include "system/system_config.h"
#include "system/system.h"
#include "tests/support/pg_server.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {

// A database of the test's own on the test program's server.
struct PgCase : ::testing::Test {
    TempDir dir;
    PgServer* server = nullptr;
    std::string database;

    void SetUp() override {
        std::string why;
        server = PgServer::shared(&why);
        if (server == nullptr) GTEST_SKIP() << "PostgreSQL: " << why;
        database = pg_database_for(dir.path);
        server->create_database(database);
    }
    std::shared_ptr<PgConnection> connect() {
        return std::make_shared<PgConnection>(server->url(database), server->password_file());
    }
};

}  // namespace

TEST(PostgresUrl, WhatIsRefused) {
    struct Case {
        const char* url;
        const char* problem;  // a part of the message; "" for none
    };
    const Case cases[] = {
        {"", ""},
        {"postgresql://db.example/board", ""},
        {"postgres://anna@db.example:5433/board?sslmode=require", ""},
        {"postgresql:///board?host=/run/postgresql", ""},
        {"mysql://db.example/board", "postgresql:// URI"},
        {"host=db.example dbname=board", "postgresql:// URI"},
        {"postgresql://anna:secret@db.example/board", "password"},
        {"postgresql://db.example/board?password=secret", "password"},
        {"postgresql://db.example/board?sslpassword=secret", "password"},
        {"postgresql://db.example/board?nonsense=1", "libpq"},
    };
    for (const Case& c : cases) {
        std::string problem = postgres_url_problem(c.url);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.url;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.url << ": " << problem;
        }
    }
}

TEST(PostgresUrl, TheLogSeesNoUserAndNoPassword) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"postgresql://db.example/board", "postgresql://db.example/board"},
        {"postgresql://anna@db.example:5433/board", "postgresql://db.example:5433/board"},
        {"postgresql://anna:pw@db.example", "postgresql://db.example"},
        {"postgresql:///board?host=/tmp/x&user=anna", "postgresql:///board?host=/tmp/x"},
        {"postgres://h/b?user=anna&sslmode=require&password=pw",
         "postgres://h/b?sslmode=require"},
        {"postgresql://h?user=anna", "postgresql://h"},
    };
    for (const Case& c : cases) EXPECT_EQ(postgres_url_for_log(c.url), c.logged) << c.url;
}

TEST(PostgresUrl, ConfigurationRefusesAPasswordWithFileLineAndKey) {
    try {
        parse_config("[store]\nurl = \"postgresql://anna:secret@db.example/board\"\n", "p.toml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.key(), "store.url");
        EXPECT_EQ(e.line(), 2);
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    SystemConfig config = parse_config(
        "[store]\nurl = \"postgresql://anna@db.example/board\"\npassword_file = \"pgpass\"\n",
        "p.toml");
    EXPECT_EQ(store_location("/srv/bbs", config), "PostgreSQL postgresql://db.example/board");
    EXPECT_EQ(store_location("/srv/bbs", SystemConfig{}), "/srv/bbs/users.db");
}

TEST_F(PgCase, ADatabaseWithoutTheTablesIsRefusedUnlessMade) {
    try {
        PgUserStore store(connect(), kCheap);
        FAIL() << "opened a database without a store";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("holds no Pelorand store"), std::string::npos)
            << e.what();
    }
    {
        PgUserStore made(connect(), kCheap, true);
        made.add(named("Anna"), "pw", 0);
    }
    PgUserStore again(connect(), kCheap);
    EXPECT_EQ(again.count(), 1u);
    EXPECT_THROW(PgUserStore(connect(), kCheap, true), StoreRefused) << "it holds users";
}

TEST_F(PgCase, AnOlderSchemaIsMigratedOnOpenAndANewerOneRefused) {
    server->sql(database, "CREATE TABLE schema_version (version integer NOT NULL);"
                          "INSERT INTO schema_version VALUES (0)");
    {
        PgUserStore store(connect(), kCheap);
        store.add(named("Anna"), "pw", 0);
        EXPECT_TRUE(store.find("anna"));
    }
    auto db = connect();
    EXPECT_EQ(db->exec("SELECT version FROM schema_version").number(0, 0), PG_SCHEMA_VERSION);
    // A store of the version before the keys (and the names' failures, the
    // door profiles, the bans and the account's tables): its users stay, the
    // keys come.
    db->exec_script("DROP TABLE user_keys; DROP TABLE name_failures; DROP TABLE door_profiles;"
                    " DROP TABLE bans; DROP TABLE user_codes; DROP TABLE user_recovery_codes;"
                    " ALTER TABLE users DROP COLUMN charset_choice;"
                    " ALTER TABLE users DROP COLUMN fixed_window;"
                    " UPDATE schema_version SET version = 1", "test");
    {
        PgUserStore store(connect(), kCheap);
        ASSERT_TRUE(store.find("anna"));
        store.add_key("anna", {"ssh-ed25519", "AAAAone", "", 1});
        EXPECT_EQ(store.keys("anna").size(), 1u);
        // The account's columns with every user automatic, and its tables.
        EXPECT_EQ(store.terminal_choice("anna"), TerminalChoice{});
        store.set_codes("anna", {"sealed", 3, {"h"}});
        EXPECT_TRUE(store.take_code_step("anna", 4));
    }
    EXPECT_EQ(db->exec("SELECT version FROM schema_version").number(0, 0), PG_SCHEMA_VERSION);
    EXPECT_EQ(db->exec("SELECT count(*) FROM name_failures").number(0, 0), 0);
    EXPECT_EQ(db->exec("SELECT count(*) FROM door_profiles").number(0, 0), 0);
    EXPECT_EQ(db->exec("SELECT count(*) FROM bans").number(0, 0), 0);
    db->exec("UPDATE schema_version SET version = version + 1");
    try {
        PgUserStore newer(connect(), kCheap);
        FAIL() << "opened a newer schema";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

TEST_F(PgCase, FrontEndsStartedTogetherMigrateOnce) {
    std::vector<std::thread> front_ends;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        front_ends.emplace_back([&] {
            try {
                PgUserStore store(connect(), kCheap, true);
            } catch (const StoreError& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    for (std::thread& t : front_ends) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(connect()->exec("SELECT count(*) FROM schema_version").number(0, 0), 1);
}

TEST_F(PgCase, ThePasswordFileMustBePrivateAndMessagesHoldNoCredentials) {
    std::string loose = dir / "loose";
    write_file(loose, read_file(server->password_file()));
    ::chmod(loose.c_str(), 0644);
    try {
        PgConnection db(server->url(database), loose);
        FAIL() << "connected with a password file others may read";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
    }
    std::string wrong = dir / "wrong";
    write_file(wrong, "*:*:*:pelorand:not-the-password\n");
    ::chmod(wrong.c_str(), 0600);
    try {
        PgConnection db(server->url(database), wrong);
        FAIL() << "connected with a wrong password";
    } catch (const StoreError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("cannot connect"), std::string::npos) << message;
        EXPECT_NE(message.find("postgresql:///" + database), std::string::npos) << message;
        EXPECT_EQ(message.find("user=pelorand"), std::string::npos) << message;
        EXPECT_EQ(message.find("not-the-password"), std::string::npos) << message;
    }
}

// A session that ends under the node (the server restarted, the session
// terminated) lets the node go: everything after fails as a failing store,
// and no later call quietly opens another session.
TEST_F(PgCase, ALostSessionFailsEveryLaterCallAndFreesItsNode) {
    { PgUserStore made(connect(), kCheap, true); }
    auto db = connect();
    PgUserStore store(db, kCheap);
    PgNodeRegistry nodes(db, 4, "north");
    UserRecord anna = store.add(named("Anna"), "pw", 0);
    auto claim = nodes.take();
    ASSERT_TRUE(claim);
    ASSERT_TRUE(claim->set_user("Anna"));
    EXPECT_TRUE(claim->still_held());
    // A waiting call watches the claim's socket instead of asking by the
    // clock: it says nothing while the session stands.
    pollfd watch{claim->watch_fd(), POLLIN, 0};
    ASSERT_GE(watch.fd, 0);
    EXPECT_EQ(::poll(&watch, 1, 0), 0);

    server->sql(database, "SELECT pg_terminate_backend(" + std::to_string(db->backend_pid()) + ")");
    // As a waiting node does: each time the socket says something, a look.
    // The server's last word and the end of the connection may come apart.
    bool held = true;
    for (int wakes = 0; held && wakes < 10; ++wakes) {
        ASSERT_EQ(::poll(&watch, 1, 10'000), 1) << "the session's end shows on its socket";
        held = claim->still_held();
    }
    EXPECT_FALSE(held);
    EXPECT_EQ(claim->watch_fd(), -1) << "a lost claim is watched no more";
    EXPECT_THROW(store.find("anna"), StoreError);
    anna.city().assign("Ulm");
    EXPECT_THROW(store.save(anna), StoreError);
    EXPECT_THROW(nodes.take(), StoreError);
    EXPECT_THROW(claim->set_user("Anna"), StoreError);

    auto other = connect();
    PgNodeRegistry elsewhere(other, 4, "south");
    EXPECT_TRUE(eventually([&] { return elsewhere.node_of("anna") == 0; }));
    auto next = elsewhere.take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->node(), 1);
    EXPECT_TRUE(next->set_user("Anna"));
    claim.reset();  // letting go of a lost node is quiet
}

TEST_F(PgCase, FrontEndsShareTheNumbersEachWithinItsOwnCap) {
    { PgUserStore made(connect(), kCheap, true); }
    PgNodeRegistry north(connect(), 2, "north");
    PgNodeRegistry south(connect(), 2, "south");
    auto n1 = north.take();
    auto s1 = south.take();
    auto n2 = north.take();
    ASSERT_TRUE(n1 && s1 && n2);
    EXPECT_EQ(n1->node(), 1);
    EXPECT_EQ(s1->node(), 2);
    EXPECT_EQ(n2->node(), 3);
    EXPECT_EQ(north.take(), nullptr) << "north serves two nodes";
    auto s2 = south.take();
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->node(), 4);
    EXPECT_EQ(south.take(), nullptr) << "south serves two nodes";

    ASSERT_TRUE(n1->set_user("Anna Berg"));
    int other = 0;
    EXPECT_FALSE(s2->set_user("ANNA BERG", &other)) << "one node per user on the whole board";
    EXPECT_EQ(other, 1);
    std::vector<NodeRegistry::Entry> all = south.on_line();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].front_end, "north");
    EXPECT_EQ(all[0].user, "Anna Berg");
    EXPECT_EQ(all[1].front_end, "south");
    EXPECT_EQ(south.node_of("anna berg"), 1);

    n1.reset();
    s1.reset();
    auto again = south.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->node(), 1) << "the lowest free number, whoever had it";
    EXPECT_TRUE(s2->set_user("Anna Berg"));
}

// A backup of the database is a users.db of one snapshot: every user with
// hash and keys, and the next number, in a file that appears whole or not
// at all.
TEST_F(PgCase, BackupIsAUsersDbOfOneSnapshot) {
    PgUserStore store(connect(), kCheap, true);
    for (int i = 0; i < 30; ++i) store.add(named(("User " + std::to_string(i)).c_str()), "pw", 0);
    store.remove("user 29");
    store.add_key("user 7", {"ssh-ed25519", "AAAAone", "laptop", 100});
    store.set_last_caller("User 7");

    store.backup(dir / "copy.db");
    {
        SqliteUserStore copy(dir / "copy.db", kCheap);
        EXPECT_EQ(copy.count(), 29u);
        EXPECT_TRUE(copy.check_password("user 28", "pw"));
        EXPECT_EQ(copy.keys("user 7").size(), 1u);
        EXPECT_EQ(copy.last_caller(), "User 7");
        EXPECT_EQ(copy.add(named("Next"), "pw", 0).record_number(), 31u);
    }
    std::string before = read_file(dir / "copy.db");
    EXPECT_THROW(store.backup(dir / "copy.db"), StoreError) << "never over a file";
    EXPECT_EQ(read_file(dir / "copy.db"), before);
    EXPECT_THROW(store.backup(dir / "no-such-dir/copy.db"), StoreError);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_TRUE(entry.path().filename() == "copy.db") << entry.path();
    }
    EXPECT_EQ(store.count(), 29u) << "the store itself is untouched";
}

// A child forked with the parent's store never shares its session: the
// child's first statement opens its own, and the parent's session (and the
// node it holds) lives on after the child ends.
TEST_F(PgCase, AForkedChildHasASessionOfItsOwn) {
    { PgUserStore made(connect(), kCheap, true); }
    auto db = connect();
    PgUserStore store(db, kCheap);
    PgNodeRegistry nodes(db, 4, "north");
    store.add(named("Anna"), "pw", 0);
    auto claim = nodes.take();
    ASSERT_TRUE(claim);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string seen;
        try {
            seen += claim->still_held() ? "held " : "not-held ";
            seen += store.find("anna") ? "found " : "missing ";
            auto mine = nodes.take();
            seen += mine ? "node" + std::to_string(mine->node()) : "none";
        } catch (const std::exception& e) {
            seen = e.what();
        }
        _exit(::write(answer[1], seen.data(), seen.size()) == ssize_t(seen.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    char buffer[512] = {};
    ssize_t n = ::read(answer[0], buffer, sizeof buffer - 1);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "not-held found node2");
    EXPECT_TRUE(claim->still_held());
    EXPECT_TRUE(store.find("anna"));
    EXPECT_TRUE(eventually([&] { return nodes.on_line().size() == 1; }))
        << "the child's node went with its session";
}

TEST_F(PgCase, EachFrontEndsServerHoldsItsOwn) {
    { PgUserStore made(connect(), kCheap, true); }
    PgNodeRegistry north(connect(), 4, "north");
    PgNodeRegistry north_again(connect(), 4, "north");
    PgNodeRegistry south(connect(), 4, "south");
    auto hold = north.hold_as_server();
    ASSERT_TRUE(hold);
    EXPECT_EQ(north_again.hold_as_server(), nullptr) << "one server per front end";
    EXPECT_TRUE(south.hold_as_server()) << "another front end's server is its own";
    hold.reset();
    EXPECT_TRUE(north_again.hold_as_server());
}
