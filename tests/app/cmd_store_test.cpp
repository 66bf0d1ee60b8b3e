// `pelorand store copy --to URL` against a PostgreSQL server of the
// test's own, and the commands over the copy once [store] url names it.
#include "app/cmd_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "system/node_registry.h"
#include "tests/support/pg_server.h"
#include "tests/support/system_dir.h"

namespace {

struct StoreCopy : ::testing::Test, SystemDir {
    PgServer* server = nullptr;
    std::string url;

    void SetUp() override {
        std::string why;
        server = PgServer::shared(&why);
        if (server == nullptr) GTEST_SKIP() << "PostgreSQL: " << why;
        std::string database = pg_database_for(dir.path);
        server->create_database(database);
        url = server->url(database);
        ASSERT_EQ(init().status, 0);
        set("min_password_length", "1");  // the users' passwords are short
        for (const char* name : {"Anna Berg", "Bert Brandt", "Cora Cramer"}) {
            CommandResult add = pel({"user", "add", name, "--password-stdin", "--set",
                                     "city=K\u00f6ln"},
                                    "pw\n");
            ASSERT_EQ(add.status, 0) << add.err;
        }
        ASSERT_EQ(pel({"user", "delete", "Bert Brandt", "--yes"}).status, 0);
    }
    // Points the system's [store] at the copy.
    void use_copy() {
        set("url", "\"" + url + "\"");
        set("password_file", "\"" + server->password_file() + "\"");
    }
};

}  // namespace

TEST_F(StoreCopy, CopiesEveryUserWithNumbersAndTheNextNumber) {
    CommandResult copy =
        pel({"store", "copy", "--to", url, "--password-file", server->password_file()});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_NE(copy.err.find("Copying users: 3 of 3"), std::string::npos) << copy.err;
    EXPECT_NE(copy.out.find("Copied 3 users"), std::string::npos) << copy.out;
    EXPECT_NE(copy.out.find("the counts match"), std::string::npos) << copy.out;
    EXPECT_EQ(copy.out.find("user=pelorand"), std::string::npos) << "the user is not shown";
    EXPECT_NE(read_file(sys + "/pelorand.log").find("Store copied to PostgreSQL"),
              std::string::npos);

    use_copy();
    CommandResult list = pel({"user", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* part : {"\"Sy Sop\"", "\"Anna Berg\"", "\"Cora Cramer\""}) {
        EXPECT_NE(list.out.find(part), std::string::npos) << part << " in " << list.out;
    }
    EXPECT_EQ(list.out.find("Bert Brandt"), std::string::npos) << list.out;
    CommandResult cora = pel({"user", "show", "cora cramer", "--json"});
    EXPECT_NE(cora.out.find("\"record_number\": 4"), std::string::npos) << cora.out;
    EXPECT_NE(cora.out.find("\"city\": \"K\u00f6ln\""), std::string::npos) << cora.out;
    CommandResult dora = pel({"user", "add", "Dora Dorn", "--password-stdin"}, "pw\n");
    ASSERT_EQ(dora.status, 0) << dora.err;
    EXPECT_NE(dora.out.find("as user 5"), std::string::npos) << "Bert's number stays used: "
                                                             << dora.out;
    // A change made over the copy is the copy's, not users.db's.
    ASSERT_EQ(pel({"user", "set", "anna berg", "city=Ulm"}).status, 0);
    EXPECT_NE(pel({"user", "show", "anna berg", "--json"}).out.find("\"city\": \"Ulm\""),
              std::string::npos);
}

TEST_F(StoreCopy, RefusesAStoreWithUsersAPasswordInTheUriAndCallersOnLine) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    ASSERT_EQ(pel({"store", "copy", "--to", url, "--password-file", server->password_file()})
                  .status,
              0);
    const Case cases[] = {
        {"a second copy", {"--to", url, "--password-file", server->password_file()},
         "holds users already"},
        {"a password in the URI", {"--to", "postgresql://anna:secret@localhost/board"},
         "password"},
        {"not PostgreSQL", {"--to", "sqlite:///x.db"}, "postgresql://"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"store", "copy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CommandResult r = pel(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << c.what << ": " << r.err;
    }
    // A node on line in this directory: its caller's changes would be left
    // behind.
    FileNodeRegistry nodes(sys, 4);
    auto claim = nodes.take();
    ASSERT_TRUE(claim);
    CommandResult busy = pel({"store", "copy", "--to", url + "x"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("on line"), std::string::npos) << busy.err;
}

namespace {

// `pelorand serve` on this directory, with nobody calling, for as long as
// the object lives; up once the registry says a server holds the board.
struct Serving {
    pid_t pid = -1;
    explicit Serving(const std::string& sys) {
        pid = ::fork();
        if (pid == 0) {
            ::execl(PELORAND_BINARY, PELORAND_BINARY, "--system", sys.c_str(), "serve",
                    "--telnet", "127.0.0.1:0", "--ssh", "off", "--web", "off",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        SystemConfig config = load_config(sys);
        for (int tries = 0; tries < 400; ++tries) {
            std::unique_ptr<NodeRegistry> registry = open_node_registry(sys, config);
            if (!registry->hold_as_server()) return;
            ::usleep(25'000);
        }
        ADD_FAILURE() << "the server did not start";
    }
    ~Serving() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

}  // namespace

TEST_F(StoreCopy, GoesBothWaysEveryFieldAndKeyAndNeverUnderARunningServer) {
    std::string key = "ssh-keygen -q -t ed25519 -N '' -C cora -f " + dir / "cora";
    ASSERT_EQ(std::system(key.c_str()), 0);
    ASSERT_EQ(pel({"user", "key", "add", "Cora Cramer", dir / "cora.pub"}).status, 0);
    const std::vector<std::string> to_pg = {"store", "copy", "--to", url, "--password-file",
                                            server->password_file()};
    {
        Serving serve(sys);
        CommandResult r = pel(to_pg);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a server holds the board"), std::string::npos) << r.err;
    }
    CommandResult there = pel(to_pg);
    ASSERT_EQ(there.status, 0) << there.err;
    use_copy();

    // Changes made in PostgreSQL meanwhile: a user, a field, a key.
    ASSERT_EQ(pel({"user", "add", "Dora Dorn", "--password-stdin", "--set", "city=Ulm"},
                  "pw-dora\n").status, 0);
    ASSERT_EQ(pel({"user", "set", "anna berg", "city=Kiel"}).status, 0);
    ASSERT_EQ(pel({"user", "key", "add", "Dora Dorn", dir / "cora.pub"}).status, 0);
    std::string users_pg = pel({"user", "list", "--json"}).out;
    std::string keys_pg = pel({"user", "key", "list", "Dora Dorn"}).out +
                          pel({"user", "key", "list", "Cora Cramer"}).out;

    const std::vector<std::string> back = {"store", "copy", "--to", sys + "/users.db"};
    {
        Serving serve(sys);
        CommandResult r = pel(back);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a server holds the board"), std::string::npos) << r.err;
    }
    std::string old_users_db = read_file(sys + "/users.db");
    CommandResult copied = pel(back);
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_NE(copied.out.find("Copied 4 users"), std::string::npos) << copied.out;
    EXPECT_NE(copied.out.find("the counts match"), std::string::npos) << copied.out;
    EXPECT_NE(copied.out.find("kept as " + sys + "/users.db.before-copy"), std::string::npos)
        << copied.out;
    EXPECT_EQ(read_file(sys + "/users.db.before-copy"), old_users_db) << "the old one beside";
    EXPECT_NE(read_file(sys + "/pelorand.toml").find("url = \"" + url + "\""), std::string::npos)
        << "[store] url is the sysop's to flip";

    set("url", "\"\"");
    EXPECT_EQ(pel({"user", "list", "--json"}).out, users_pg);
    EXPECT_EQ(pel({"user", "key", "list", "Dora Dorn"}).out +
                  pel({"user", "key", "list", "Cora Cramer"}).out,
              keys_pg);
    CommandResult dora = pel({"user", "passwd", "dora dorn", "--password-stdin"}, "pw-new\n");
    EXPECT_EQ(dora.status, 0) << dora.err;
    CommandResult eve = pel({"user", "add", "Eve", "--password-stdin"}, "pw\n");
    EXPECT_NE(eve.out.find("as user 6"), std::string::npos) << "the next number came along: "
                                                            << eve.out;
    // From SQLite a file is no copy: that is a backup's work.
    CommandResult sqlite_to_file = pel({"store", "copy", "--to", dir / "x.db"});
    EXPECT_EQ(sqlite_to_file.status, 1);
    EXPECT_NE(sqlite_to_file.err.find("backup FILE"), std::string::npos) << sqlite_to_file.err;
}

TEST_F(StoreCopy, ABackupGoesIntoPostgreSQLWithFrom) {
    ASSERT_EQ(pel({"backup", dir / "b.db"}).status, 0);
    std::string users = pel({"user", "list", "--json"}).out;
    CommandResult copy = pel({"store", "copy", "--from", dir / "b.db", "--to", url,
                              "--password-file", server->password_file()});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_NE(copy.out.find("from " + dir / "b.db"), std::string::npos) << copy.out;
    EXPECT_FALSE(std::filesystem::exists(sys + "/users.db.copying-from"));
    use_copy();
    EXPECT_EQ(pel({"user", "list", "--json"}).out, users);
    // And restore names that way on a board in PostgreSQL.
    CommandResult restore = pel({"restore", dir / "b.db"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.err.find("store copy --from"), std::string::npos) << restore.err;
}
