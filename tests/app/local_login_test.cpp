// Whole calls of the console through a pseudo-terminal: init, user add,
// `local --user` with the password typed at the prompt, a change, Esc.
// The login's prompts reach the terminal as ANSI, where the blank after a
// prompt is a cursor move: the tests wait for the prompt's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "system/system.h"
#include "system/user_store.h"
#include "tests/support/pty_session.h"
#include "tests/support/system_dir.h"
#include "tests/support/store_fault.h"

namespace {

constexpr const char* kCityDown = "\x1b[B";  // Alias -> City

struct VisitFixture : ::testing::Test, SystemDir {
    void SetUp() override {
        ASSERT_EQ(init().status, 0);
        ASSERT_EQ(pel({"user", "add", "Anna Berg", "--password-stdin", "--set", "city=Bergen"},
                      "Tulpe-Sec3\n")
                      .status,
                  0);
    }
    std::unique_ptr<PtySession> local(const std::string& user) {
        auto pty = std::make_unique<PtySession>(
            std::vector<std::string>{PELORAND_BINARY, "--system", sys, "local", "--user", user},
            std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm"});
        return pty;
    }
    // Logs in and waits for the form.
    void log_in(PtySession& pty, const std::string& password) {
        ASSERT_TRUE(pty.wait_for("Password:")) << pty.output();
        pty.send(password + "\r");
        ASSERT_TRUE(pty.wait_for("Ansi Mode", 10000)) << pty.output();
        pty.drain(300);
    }
    // City: clear the old value, type the new one, Enter.
    void change_city(PtySession& pty, const std::string& city) {
        pty.send(kCityDown);
        pty.drain(200);
        pty.send("\r");
        pty.drain(200);
        pty.send(std::string(30, '\b') + city);
        pty.drain(200);
        pty.send("\r");
    }
    std::string show() { return pel({"user", "show", "anna berg", "--json"}).out; }
    // Every byte of every file of the system directory.
    bool any_file_contains(const std::string& needle) {
        std::string holder = file_holding(sys, needle);
        if (!holder.empty()) ADD_FAILURE() << holder << " holds " << needle;
        return !holder.empty();
    }
};

}  // namespace

TEST_F(VisitFixture, ChangeCityAndLeave) {
    auto pty = local("anna berg");
    log_in(*pty, "Tulpe-Sec3");
    change_city(*pty, "Bonn");
    pty->drain(300);
    pty->send("\x1b");
    EXPECT_EQ(pty->wait_exit(), 0) << pty->output();

    std::string json = show();
    EXPECT_NE(json.find("\"city\": \"Bonn\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"num_calls\": 1"), std::string::npos) << json;
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 1  Starting Pelorand V1\.01)")))
        << log;
    EXPECT_EQ(read_file(sys + "/USERDOES.1").rfind("Using Pelorand V1.01 by ", 0), 0u);
    EXPECT_FALSE(any_file_contains("Tulpe-Sec3"));
    EXPECT_FALSE(any_file_contains("Sysop-Secret7"));
}

TEST_F(VisitFixture, KilledRightAfterTheConfirmationKeepsTheChange) {
    auto pty = local("Anna Berg");
    log_in(*pty, "Tulpe-Sec3");
    change_city(*pty, "Koeln");
    // The change is saved before the screen that shows it goes out: once
    // anything comes back after the Enter, it is on disk.
    ASSERT_GT(pty->drain_first(5000), 0u);
    pty->kill_hard();
    EXPECT_NE(show().find("\"city\": \"Koeln\""), std::string::npos) << show();
    // The node is free again.
    auto again = local("anna berg");
    log_in(*again, "Tulpe-Sec3");
    again->send("\x1b");
    EXPECT_EQ(again->wait_exit(), 0);
}

// A change the store refuses holds the console's screen back and is tried
// again; once the store takes it the editor goes on as before.
TEST_F(VisitFixture, AChangeTheStoreRefusesIsSavedOnceItTakesItAgain) {
    auto pty = local("anna berg");
    log_in(*pty, "Tulpe-Sec3");
    ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "disk I/O error"));
    size_t from = pty->mark();
    change_city(*pty, "Bonn");
    ASSERT_TRUE(pty->wait_for("Your changes cannot be saved right now; the board keeps trying.",
                              5000, from))
        << pty->output().substr(from);
    pty->drain(1500);
    EXPECT_NE(show().find("\"city\": \"Bergen\""), std::string::npos);
    ASSERT_TRUE(allow_store_writes(sys + "/users.db"));
    std::string log;
    for (int i = 0; i < 50 && log.find("is saved after") == std::string::npos; ++i) {
        pty->drain(100);
        log = read_file(sys + "/pelorand.log");
    }
    EXPECT_NE(log.find("node 1  Cannot save the record of Anna Berg: " + sys +
                       "/users.db: cannot save a user: disk I/O error; the screen is held and "
                       "the save tried again each second"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("node 1  The record of Anna Berg is saved after "), std::string::npos) << log;
    pty->send("\x1b");
    EXPECT_EQ(pty->wait_exit(), 0) << pty->output().substr(from);
    EXPECT_NE(show().find("\"city\": \"Bonn\""), std::string::npos) << show();
}

// The store refusing for the whole retry time ends the visit: the sysop is
// told and given the reason, and the store keeps the old value.
TEST_F(VisitFixture, AChangeTheStoreRefusesForTheRetryTimeEndsTheVisit) {
    set("save_retry_seconds", "2");
    auto pty = local("anna berg");
    log_in(*pty, "Tulpe-Sec3");
    ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "disk I/O error"));
    size_t from = pty->mark();
    change_city(*pty, "Bonn");
    EXPECT_EQ(pty->wait_exit(), 1) << pty->output().substr(from);
    std::string said = pty->output().substr(from);
    EXPECT_NE(said.find("Your changes cannot be saved right now; the board keeps trying."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Your changes could not be saved. The call ends now."), std::string::npos)
        << said;
    EXPECT_NE(said.find("pelorand local: " + sys + "/users.db: cannot save a user: disk I/O error"),
              std::string::npos)
        << said;

    ASSERT_TRUE(allow_store_writes(sys + "/users.db"));
    std::string json = show();
    EXPECT_NE(json.find("\"city\": \"Bergen\""), std::string::npos) << json;
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find("node 1  Cannot save the record of Anna Berg for 2 s: " + sys +
                       "/users.db: cannot save a user: disk I/O error; the call ends"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Logoff of Anna Berg"), std::string::npos) << log;
}

TEST_F(VisitFixture, ThreeWrongPasswordsEndWithoutTheEditor) {
    auto pty = local("anna berg");
    for (const char* wrong : {"Wrong-One1", "Wrong-Two2", "Wrong-Three3"}) {
        ASSERT_TRUE(pty->wait_for("Password:")) << pty->output();
        pty->send(std::string(wrong) + "\r");
    }
    EXPECT_EQ(pty->wait_exit(), 1);
    EXPECT_EQ(pty->output().find("Ansi Mode"), std::string::npos) << "the editor never started";
    EXPECT_EQ(pty->output().find("Wrong-One1"), std::string::npos) << "masked";
    EXPECT_NE(show().find("\"num_calls\": 0"), std::string::npos);
    EXPECT_FALSE(any_file_contains("Wrong-One1"));
    EXPECT_FALSE(any_file_contains("Wrong-Three3"));
    EXPECT_FALSE(any_file_contains("Tulpe-Sec3"));
}

// The limit per name stops guesses from afar: a name it locked still logs
// in at the console, whose tries neither count for it nor are refused.
TEST_F(VisitFixture, TheConsoleLogsInALockedName) {
    set("failures_per_name_per_hour", "1");
    {
        System before = open_system(sys);
        before.failures->record_name(name_key("ANNA BERG"), std::time(nullptr));
        ASSERT_TRUE(before.failures->name_blocked(name_key("Anna Berg"), std::time(nullptr)));
    }
    auto pty = local("anna berg");
    ASSERT_TRUE(pty->wait_for("Password:")) << pty->output();
    pty->send("Wrong-One1\r");
    log_in(*pty, "Tulpe-Sec3");
    // Told of the failure from afar, not of the console's own.
    EXPECT_NE(pty->output().find("1 failed tries since your last call"), std::string::npos)
        << pty->output();
    pty->send("\x1b");
    EXPECT_EQ(pty->wait_exit(), 0) << pty->output();
    System after = open_system(sys);
    EXPECT_EQ(after.failures->name_recent(name_key("Anna Berg"), std::time(nullptr)), 0)
        << "the console's wrong try counted for the name, or the count was not taken";
}

TEST_F(VisitFixture, NameIsAskedWithoutUser) {
    auto pty = std::make_unique<PtySession>(
        std::vector<std::string>{PELORAND_BINARY, "--system", sys, "local"},
        std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm"});
    // After each failure the name is asked again.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pty->wait_for("Name:", 8000)) << pty->output();
        pty->send("Nobody Here\r");
        ASSERT_TRUE(pty->wait_for("Password:")) << pty->output();
        pty->send("Tulpe-Sec3\r");
    }
    EXPECT_TRUE(pty->wait_for("Three wrong tries. Goodbye!", 8000)) << pty->output();
    EXPECT_EQ(pty->wait_exit(), 1);
    EXPECT_FALSE(any_file_contains("Nobody Here"));
}

TEST_F(VisitFixture, ChangedPasswordWorksAtTheNextLogin) {
    // The editor's password box: old password, new one twice.
    auto pty = local("anna berg");
    log_in(*pty, "Tulpe-Sec3");
    for (int i = 0; i < 8; ++i) pty->send(kCityDown);  // Alias .. Password
    pty->drain(300);
    pty->send("\r");
    pty->drain(300);
    for (const char* line : {"Tulpe-Sec3", "Nelke-Neu5", "Nelke-Neu5"}) {
        pty->send(std::string(line) + "\r");
        pty->drain(300);
    }
    // The new hash is made before the box says so; that takes its time on
    // a busy machine.
    ASSERT_TRUE(pty->wait_for("Password changed", 15000, 0)) << pty->output();
    pty->send("\r");  // the box's "Press ENTER"
    pty->drain(500);
    pty->send("\x1b");
    ASSERT_EQ(pty->wait_exit(), 0) << pty->output();

    auto old_one = local("anna berg");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(old_one->wait_for("Password:"));
        old_one->send("Tulpe-Sec3\r");
    }
    EXPECT_EQ(old_one->wait_exit(), 1) << "the old password no longer works";

    auto new_one = local("anna berg");
    log_in(*new_one, "Nelke-Neu5");
    new_one->send("\x1b");
    EXPECT_EQ(new_one->wait_exit(), 0);
    std::time_t now = std::time(nullptr);
    RecordDate today = record_date(now);
    std::string json = show();
    std::string expected = "\"last_password_change\": [" + std::to_string(today.day) + ", " +
                           std::to_string(today.month) + ", " + std::to_string(today.year) + "]";
    EXPECT_NE(json.find(expected), std::string::npos) << json;
    EXPECT_FALSE(any_file_contains("Nelke-Neu5"));
}

TEST_F(VisitFixture, SysopCommandsRefuseAUserOnLine) {
    auto pty = local("anna berg");
    log_in(*pty, "Tulpe-Sec3");
    CommandResult set = pel({"user", "set", "ANNA BERG", "city=Elsewhere"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("on line at node 1"), std::string::npos) << set.err;
    EXPECT_EQ(pel({"user", "delete", "anna berg", "--yes"}).status, 1);
    EXPECT_EQ(pel({"user", "passwd", "anna berg", "--password-stdin"}, "x\n").status, 1);
    // A second login of the same user is refused with the node.
    auto second = local("anna berg");
    ASSERT_TRUE(second->wait_for("Password:"));
    second->send("Tulpe-Sec3\r");
    EXPECT_TRUE(second->wait_for("node 1"));
    EXPECT_EQ(second->wait_exit(), 1);
    pty->send("\x1b");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(pel({"user", "set", "anna berg", "city=Elsewhere"}).status, 0);
}

// From nothing to the editor: an empty PELORAND_HOME, one question for the
// name and one password typed twice, the rule said before it; refused
// answers asked again; no second login.
TEST(FirstRun, AsksOnceThenTheEditorAsTheSysop) {
    TempDir dir;
    std::string home = dir / "fresh";
    std::filesystem::create_directory(home);
    PtySession pty({PELORAND_BINARY, "local"},
                   {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm", "PELORAND_HOME=" + home});
    ASSERT_TRUE(pty.wait_for("Sysop's name: ")) << pty.output();
    pty.send("   \r");  // no name
    // Each refusal says why, then the question comes again.
    ASSERT_TRUE(pty.wait_for("a user needs a name. Once more.\r\nSysop's name: ")) << pty.output();
    pty.send("Sy Sop\r");
    const std::string rule =
        "Password (6 to 16 characters; one over 12 cannot be changed in the editor): ";
    ASSERT_TRUE(pty.wait_for(rule)) << pty.output();
    pty.send("1234567890123456789012345\r");  // 25: refused before it is typed twice
    ASSERT_TRUE(pty.wait_for("a password has at most 16 characters. Once more.\r\n" + rule))
        << pty.output();
    pty.send("First-Run1\r");
    ASSERT_TRUE(pty.wait_for("Password again: "));
    pty.send("First-Run2\r");
    ASSERT_TRUE(pty.wait_for("the two passwords differ. Once more.\r\n" + rule)) << pty.output();
    pty.send("First-Run1\r");
    ASSERT_TRUE(pty.wait_for("Password again: "));
    pty.send("First-Run1\r");
    ASSERT_TRUE(pty.wait_for("Ansi Mode", 10000)) << pty.output();
    pty.drain(300);
    pty.send("\x1b");
    EXPECT_EQ(pty.wait_exit(), 0);
    std::string seen = pty.output();
    EXPECT_EQ(seen.find("Name:"), std::string::npos) << "a second login:\n" << seen;
    EXPECT_EQ(seen.find("First-Run"), std::string::npos) << "no echo";
    EXPECT_TRUE(std::filesystem::exists(home + "/text/PELORAND.ANS"));
    CommandResult show = run_pelorand({"--system", home, "user", "show", "sy sop", "--json"});
    EXPECT_NE(show.out.find("\"num_calls\": 1"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"level\": 65535"), std::string::npos) << show.out;
    // The second run is an ordinary login with what the first one set.
    PtySession again({PELORAND_BINARY, "local"},
                     {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm", "PELORAND_HOME=" + home});
    ASSERT_TRUE(again.wait_for("Name:")) << again.output();
    again.send("sy sop\r");
    ASSERT_TRUE(again.wait_for("Password:"));
    again.send("First-Run1\r");
    ASSERT_TRUE(again.wait_for("Ansi Mode", 10000)) << again.output();
    again.drain(300);
    again.send("\x1b");
    EXPECT_EQ(again.wait_exit(), 0);
}
