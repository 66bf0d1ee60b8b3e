// `pelorand store copy --to URL` against a PostgreSQL server of the
// test's own, and the commands over the copy once [store] url names it.
#include "app/cmd_store.h"

#include <gtest/gtest.h>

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
