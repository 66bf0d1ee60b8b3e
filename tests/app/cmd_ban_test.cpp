// `pelorand ban`: the bans added, listed (as text and JSON) and lifted
// through the program, what it refuses, and the warning for one's own
// address.
#include "app/cmd_ban.h"

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/support/system_dir.h"

namespace {

// The ASSERT in SetUp keeps a test's body from running when the system could not be made, so a
// later failure is about bans and not about the setup.
struct BanCommand : ::testing::Test, SystemDir {
    void SetUp() override {
        CommandResult r = init();
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

}  // namespace

TEST_F(BanCommand, AddListAndRemove) {
    CommandResult none = pel({"ban", "list"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "No address is banned.\n");
    EXPECT_EQ(pel({"ban", "list", "--json"}).out, "[]\n");

    CommandResult add = pel({"ban", "add", "192.0.2.0/24", "--reason", "a flood"});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "Banned 192.0.2.0/24 for ever (a flood)\n");
    ASSERT_EQ(pel({"ban", "add", "2001:DB8::7", "--for", "30m"}).status, 0);
    CommandResult list = pel({"ban", "list"});
    // The first line is cut out with its newline, so it must match whole: nothing may follow the
    // reason. The second ban's line ends in a time that depends on the clock, so only its start is
    // looked for below.
    EXPECT_EQ(list.out.substr(0, list.out.find('\n') + 1), "192.0.2.0/24 for ever (a flood)\n")
        << list.out;
    EXPECT_NE(list.out.find("\n2001:db8::7 until "), std::string::npos) << "written as read back";

    CommandResult json = pel({"ban", "list", "--json"});
    ASSERT_EQ(json.status, 0);
    // A ban for ever has null as its end. The match stops at the opening quote of "added", since
    // that time differs from run to run.
    EXPECT_NE(json.out.find("{\"range\": \"192.0.2.0/24\", \"until\": null, \"reason\": \"a flood\", "
                            "\"added\": \""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"range\": \"2001:db8::7\", \"until\": \"20"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"reason\": null"), std::string::npos) << json.out;

    // In the store, for every front end: the system opened sees them.
    std::vector<Ban> bans = open().store->bans(std::time(nullptr));
    // Fatal, because bans[1] is read next and must exist.
    ASSERT_EQ(bans.size(), 2u);
    // 30m is 30 * 60 = 1800 seconds; the difference of the two stored times does not depend on
    // when the test runs.
    EXPECT_EQ(bans[1].until - bans[1].added, 1800);

    // Another spelling of the same address, with one zero group written out, finds the ban; the
    // answer gives the short form.
    CommandResult removed = pel({"ban", "remove", "2001:db8:0::7"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "Lifted the ban on 2001:db8::7\n");
    CommandResult again = pel({"ban", "remove", "2001:db8::7"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "pelorand: no ban on 2001:db8::7\n");
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find("system  Banned 192.0.2.0/24 for ever (a flood)"), std::string::npos) << log;
    EXPECT_NE(log.find("system  Ban on 2001:db8::7 lifted"), std::string::npos) << log;
}

TEST_F(BanCommand, RefusesWhatIsNoAddressOrDuration) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"ban", "add", "example.org"}, "pelorand: \"example.org\": not an IPv4 or IPv6 address\n"},
        {{"ban", "add", "192.0.2.7/24"}, "pelorand: \"192.0.2.7/24\": "},
        {{"ban", "add", "192.0.2.7", "--for", "2w"},
         "pelorand: \"2w\" is no duration: a number of minutes, hours or days, as 30m, 12h or 7d\n"},
        {{"ban", "remove", "300.1.1.1"}, "pelorand: \"300.1.1.1\": "},
    };
    for (const Case& c : cases) {
        CommandResult r = pel(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        // rfind from position 0 gives 0 only when the message begins with the expected text.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    }
    EXPECT_EQ(pel({"ban", "list"}).out, "No address is banned.\n") << "nothing added";
    // Status 2 is for a wrong command line, 1 for a value refused.
    EXPECT_EQ(pel({"ban"}).status, 2) << "a sub-command is needed";
    CommandResult help = pel({"ban", "add", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--for"), std::string::npos) << help.out;
}

TEST_F(BanCommand, WarnsWhenTheBanCoversTheSysopsOwnAddress) {
    std::vector<std::string> args = {"--system", sys, "ban", "add", "203.0.113.0/24"};
    CommandResult own =
        run_pelorand(args, "", "env SSH_CONNECTION='203.0.113.9 51000 192.0.2.1 22' ");
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.err.find("warning: you are calling from 203.0.113.9, which this ban covers"),
              std::string::npos)
        << own.err;
    // args[4] is the range; the caller's address is outside this one, so standard error must stay
    // empty.
    args[4] = "198.51.100.0/24";
    CommandResult other =
        run_pelorand(args, "", "env SSH_CONNECTION='203.0.113.9 51000 192.0.2.1 22' ");
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.err, "");
}
