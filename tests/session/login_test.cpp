/*
 * Runs the login dialogue against scripted input and checks its outcome, the bytes it sends back
 * and the text it logs. The fixture supplies a SQLite user store holding one user and a log file,
 * both in a temporary directory. ScriptedChannel plays the caller's end: the login reads the
 * queued pieces from it and writes prompts and echo to it. The input must be queued before the
 * call, as the login runs to its outcome within it.
 */
#include "session/login.h"

#include <gtest/gtest.h>

#include <deque>

#include "system/node_registry.h"
#include "system/system_log.h"
#include "system/sqlite_user_store.h"
#include "tests/support/temp_dir.h"

namespace {

// A line whose input arrives in the given pieces, one piece per read.
class ScriptedChannel : public Line {
public:
    std::deque<std::string> pieces;
    std::string sent;
    // Decides what a read gives once the pieces are used up: true makes it report a dropped line,
    // false an open line with nothing typed.
    bool drop_at_end = true;
    void send(std::string_view bytes) override { sent += bytes; }
    bool read_available(std::string& into) override {
        if (pieces.empty()) return !drop_at_end;
        into += pieces.front();
        pieces.pop_front();
        return true;
    }
    // Returns at once, so a quiet line is polled without sleeping and needs a deadline to end the
    // login.
    void wait_input(int64_t) override {}
};

// dir is declared first because store and log build their paths from it; it is also destroyed
// last, after both.
struct LoginFixture : ::testing::Test {
    TempDir dir;
    SqliteUserStore store{dir / "users.db", HashCost{8, 1}, true};
    SystemLog log{dir / "pelorand.log"};
    ScriptedChannel line;
    LoginOptions options;
    void SetUp() override {
        UserRecord anna;
        anna.name().assign("Anna Berg");
        anna.city().assign("Bonn");
        store.add(anna, "Tulpe7", 0);
        options.node = 2;
    }
    std::string logged() { return read_file(dir / "pelorand.log"); }
};

}  // namespace

TEST_F(LoginFixture, NameThenMaskedPassword) {
    line.pieces = {"anna b", "erg\r\n", "Tul", "pe7\r"};
    LoginResult r = run_login(line, store, log, options);
    ASSERT_EQ(r.outcome, LoginResult::Outcome::Ok);
    EXPECT_EQ(r.user.name().view(), "Anna Berg");
    EXPECT_EQ(r.user.city().view(), "Bonn");
    EXPECT_EQ(r.user.password().view(), "Tulpe7") << "the plug-in compares it there";
    EXPECT_EQ(line.sent, "Name: anna berg\r\nPassword: ******\r\n");
    EXPECT_NE(logged().find("node 2  Login of Anna Berg"), std::string::npos) << logged();
    EXPECT_EQ(logged().find("Tulpe7"), std::string::npos);
}

// 0xFA is the middle dot in code page 437, so a UTF-8 caller sees U+00B7 for each of the six
// characters.
TEST_F(LoginFixture, PresetNameAsksOnlyThePassword) {
    options.preset_name = "ANNA BERG";
    options.mask_char = 0xFA;
    options.charset = Charset::Utf8;
    line.pieces = {"Tulpe7\n"};
    LoginResult r = run_login(line, store, log, options);
    ASSERT_EQ(r.outcome, LoginResult::Outcome::Ok);
    EXPECT_EQ(line.sent, "Password: \u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\r\n");
}

TEST_F(LoginFixture, ThreeWrongPasswordsEndTheLogin) {
    options.preset_name = "Anna Berg";
    // The fourth piece is the right password: a further try would succeed and empty the queue.
    line.pieces = {"one\r", "two\r", "three\r", "Tulpe7\r"};
    LoginResult r = run_login(line, store, log, options);
    EXPECT_EQ(r.outcome, LoginResult::Outcome::Failed);
    EXPECT_EQ(line.pieces.size(), 1u) << "no fourth try";
    size_t prompts = 0;
    for (size_t at = 0; (at = line.sent.find("Password: ", at)) != std::string::npos; ++at) ++prompts;
    EXPECT_EQ(prompts, 3u);
    std::string text = logged();
    EXPECT_NE(text.find("Wrong password for Anna Berg (try 3 of 3)"), std::string::npos) << text;
    for (const char* secret : {"one", "two", "three"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(LoginFixture, UnknownNameIsNeverLogged) {
    // The password stands both in the unknown name and in the third try, so one search of the log
    // covers both.
    line.pieces = {"Tulpe7 Typed As Name\r", "x\r", "y\r", "Tulpe7\r"};
    LoginResult r = run_login(line, store, log, options);
    EXPECT_EQ(r.outcome, LoginResult::Outcome::Failed);
    std::string text = logged();
    EXPECT_EQ(text.find("Tulpe7"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown name"), std::string::npos) << text;
}

TEST_F(LoginFixture, EditingKeysAndTerminalSequences) {
    // Backspace as BS and DEL, an arrow key dropped, UTF-8 into code page 437.
    options.charset = Charset::Utf8;
    // The edits leave "Anna Berg" and "Tulpe7": DEL removes the first x, BS the second x and the
    // q.
    line.pieces = {"Annx\x7f", "a\x1b[D Bx\berg\r", "Tulpq\b", "e7\r"};
    LoginResult r = run_login(line, store, log, options);
    ASSERT_EQ(r.outcome, LoginResult::Outcome::Ok) << line.sent;

    UserRecord jurgen;
    // 0x81 is the u umlaut in code page 437, the form the UTF-8 pair C3 BC must be turned into for
    // the name to match.
    jurgen.name().assign("J\x81rgen");
    store.add(jurgen, "pw", 0);
    ScriptedChannel utf8;
    utf8.pieces = {"J\xc3", "\xbcrgen\r", "pw\r"};  // the umlaut split across reads
    LoginResult j = run_login(utf8, store, log, options);
    ASSERT_EQ(j.outcome, LoginResult::Outcome::Ok) << utf8.sent;
    EXPECT_EQ(utf8.sent.substr(0, 13), "Name: J\xc3\xbcrgen");
}

TEST_F(LoginFixture, OneNodePerUser) {
    FileNodeRegistry nodes(dir.path, 4);
    auto first = nodes.take();
    auto second = nodes.take();
    // The first node holds the user in lower case, so the login on the second is refused despite
    // the right password.
    ASSERT_TRUE(first->set_user("anna berg"));
    options.preset_name = "Anna Berg";
    line.pieces = {"Tulpe7\r"};
    LoginResult r = run_login(line, store, log, options, second.get());
    EXPECT_EQ(r.outcome, LoginResult::Outcome::OnLineElsewhere);
    EXPECT_EQ(r.other_node, 1);
    EXPECT_NE(line.sent.find("node 1"), std::string::npos);
}

TEST_F(LoginFixture, DroppedLineAndDeadline) {
    // No line end follows, so the next read finds the queue empty and reports the drop in the
    // middle of the name.
    line.pieces = {"Anna"};
    EXPECT_EQ(run_login(line, store, log, options).outcome, LoginResult::Outcome::LineDropped);
    ScriptedChannel quiet;
    quiet.drop_at_end = false;
    options.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(run_login(quiet, store, log, options).outcome, LoginResult::Outcome::TimedOut);
}

TEST(LoginLine, LengthIsCapped) {
    ScriptedChannel line;
    // Twenty characters against a limit of 16: the last four are discarded and the CR still ends
    // the line.
    line.pieces = {"12345678901234567890\r"};
    LoginInput input;
    auto got = read_login_line(line, input, Charset::Cp437, 16, false, '*', std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "1234567890123456");
}

TEST_F(LoginFixture, TypedAheadAndSplitLineEndsCostNoTry) {
    // Name and password in one packet; a CR whose LF comes with the next.
    line.pieces = {"Anna Berg\rwro", "ng\r", "\nTulpe7\r\n"};
    LoginResult r = run_login(line, store, log, options);
    ASSERT_EQ(r.outcome, LoginResult::Outcome::Ok) << line.sent;
    size_t prompts = 0;
    for (size_t at = 0; (at = line.sent.find("Password: ", at)) != std::string::npos; ++at) ++prompts;
    EXPECT_EQ(prompts, 2u) << "one wrong try, no empty one";
}
