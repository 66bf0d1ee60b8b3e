// Whole calls over a scripted line: the same login on the console and on
// telnet, the menu, the console's single run of the editor, the limits,
// and what the log and the store keep.
#include "call/call.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "call/call_texts.h"
#include "session/screen_recorder.h"
#include "system/node_registry.h"
#include "system/node_socket.h"
#include "system/user_store.h"
#include "tests/call/call_fixture.h"
#include "tests/support/printable_bytes.h"
#include "tests/support/pyte_recording.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The same keys on both lines give the same dialogue and the same log
// lines; `{peer}` and `{terminal}` stand for what each line tells of the
// caller.
struct SameLoginCase {
    const char* name;
    bool console_only;  // --user NAME exists only there
    const char* user;
    bool on_line_at_node_1;
    std::vector<ScriptStep> script;
    CallResult::Outcome outcome;
    std::vector<std::string> log;  // the first lines of the call's log
};

const std::vector<SameLoginCase>& same_login_cases() {
    static const std::vector<SameLoginCase> cases = {
        {"success", false, "", false,
         {see("Name: "), type("anna berg\r"), see("Password: "), type("Tulpe7\r"),
          see("******\r\n")},
         CallResult::Outcome::LineDropped,
         {"node 1  Login Anna Berg from {peer} ({terminal})"}},
        {"wrong password, then right", false, "", false,
         {see("Name: "), type("Anna Berg\r"), see("Password: "), type("tulpe7\r"),
          see("Wrong name or password.\r\n[pause 2000 ms]Name: "), type("Anna Berg\r"),
          see("Password: "), type("Tulpe7\r"), see("******\r\n")},
         CallResult::Outcome::LineDropped,
         {"node 1  Failed login from {peer} for \"Anna Berg\" (try 1 of 3)",
          "node 1  Login Anna Berg from {peer} ({terminal})"}},
        {"unknown name", false, "", false,
         {see("Name: "), type("Nobody Here\r"), see("Password: "), type("Tulpe7\r"),
          see("Wrong name or password.\r\n[pause 2000 ms]Name: ")},
         CallResult::Outcome::LineDropped,
         {"node 1  Failed login from {peer} for an unknown name (try 1 of 3)",
          "node 1  Line dropped during the login from {peer}"}},
        {"three tries", false, "", false,
         {see("Name: "), type("Anna Berg\r"), see("Password: "), type("one\r"),
          see("Name: "), type("Nobody Here\r"), see("Password: "), type("two\r"),
          see("Name: "), type("Anna Berg\r"), see("Password: "), type("three\r"),
          see("Wrong name or password.\r\n[pause 2000 ms]Three wrong tries. Goodbye!\r\n"), stay()},
         CallResult::Outcome::LoginFailed,
         {"node 1  Failed login from {peer} for \"Anna Berg\" (try 1 of 3)",
          "node 1  Failed login from {peer} for an unknown name (try 2 of 3)",
          "node 1  Failed login from {peer} for \"Anna Berg\" (try 3 of 3)"}},
        {"on line elsewhere", false, "", true,
         {see("node 2.\r\n\r\nName: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
          see("******\r\nYou are on line on node 1 already. Goodbye!\r\n"), stay()},
         CallResult::Outcome::LoginFailed,
         {"node 2  Login of Anna Berg from {peer} refused: on line on node 1"}},
        {"--user asks only the password again", true, "anna berg", false,
         {see("node 1.\r\n\r\nPassword: "), type("tulpe7\r"),
          see("Wrong name or password.\r\n[pause 2000 ms]Password: "), type("Tulpe7\r"),
          see("******\r\n")},
         CallResult::Outcome::LineDropped,
         {"node 1  Failed login from {peer} for \"Anna Berg\" (try 1 of 3)",
          "node 1  Login Anna Berg from {peer} ({terminal})"}},
    };
    return cases;
}

struct LineUnderTest {
    const char* name;
    CallOptions (*options)(const SameLoginCase&);
    const char* peer;
    const char* terminal;
    WindowSize window;
};

const LineUnderTest LINES[] = {
    {"console", [](const SameLoginCase& c) { return console_options(c.user); }, "console",
     "no ANSI, UTF-8 80x25", CONSOLE_WINDOW},
    {"telnet", [](const SameLoginCase&) { return telnet_options(); }, "127.0.0.1",
     "no ANSI, UTF-8, XTERM-TEST 100x30", TELNET_WINDOW},
};

}  // namespace

TEST(Call, TheSameLoginOnEveryLine) {
    for (const SameLoginCase& c : same_login_cases()) {
        std::string first_dialogue;
        for (const LineUnderTest& l : LINES) {
            if (c.console_only && std::string(l.name) != "console") continue;
            std::string where = std::string(c.name) + " on the " + l.name;
            TestSystem s;
            std::unique_ptr<NodeClaim> elsewhere;
            if (c.on_line_at_node_1) {
                elsewhere = s.system->nodes->take();
                ASSERT_TRUE(elsewhere->set_user("Anna Berg"));
            }
            ScriptedLine line(c.script, &s.clock, l.window);
            CallResult r = s.call(line, l.options(c));
            ASSERT_TRUE(line.done()) << where << ": " << line.report();
            EXPECT_EQ(r.outcome, c.outcome) << where;
            if (first_dialogue.empty()) {
                first_dialogue = line.dialogue();
            } else {
                EXPECT_EQ(line.dialogue(), first_dialogue) << where;
            }
            std::vector<std::string> log = s.log_lines();
            ASSERT_GE(log.size(), c.log.size()) << where << ":\n" << joined(log);
            for (size_t i = 0; i < c.log.size(); ++i) {
                std::string want = replaced(replaced(c.log[i], "{peer}", l.peer), "{terminal}",
                                            l.terminal);
                EXPECT_EQ(log[i], want) << where << ":\n" << joined(log);
            }
        }
    }
}

TEST(Call, MenuWhoAndGoodbye) {
    TestSystem s;
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Pelorand BBS - main menu\r\n\r\n  [P] Profile editor\r\n"
                           "  [W] Who is on line\r\n  [C] Page the sysop\r\n"
                           "  [T] Terminal settings\r\n  [K] Your SSH keys\r\n"
                           "  [A] One-time codes for the login\r\n  [G] Goodbye\r\n\r\n"
                           "  Your choice: "),
                       type("x"), type("w"),
                       see("W\r\n"), see("Who is on line"),
                       see("     1  Anna Berg                            In the main menu"),
                       see("Press any key to go on."), type(" "),
                       see("Your choice: "), type("g"),
                       see("G\r\n\r\nThank you for calling, Anna. Goodbye!\r\n"), stay()},
                      &s.clock);
    CallResult r = s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    std::vector<std::string> log = s.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "node 1  Logoff of Anna Berg after 0 min") << joined(log);
    EXPECT_EQ(s.system->store->find("anna berg")->num_calls(), 1u);
}

// C pages the sysop as often as [system] max_sysop_pages lets one call;
// past that the caller is told so and nothing is paged or logged.
TEST(Call, PagesUpToTheLimit) {
    for (int limit : {0, 1, 3}) {
        TestSystem s;
        s.set("max_sysop_pages", std::to_string(limit));
        std::vector<ScriptStep> script = {see("Name: "), type("Anna Berg\r"), see("Password: "),
                                          type("Tulpe7\r"), see("Your choice: ")};
        for (int i = 0; i <= limit; ++i) {
            script.push_back(type(i % 2 == 0 ? "c" : "C"));
            script.push_back(see("C\r\n"));
            script.push_back(see(std::string("  ") +
                                 (i < limit ? call_text::SYSOP_PAGED : call_text::NO_MORE_PAGES) +
                                 "\r\n\r\n  Pelorand BBS"));
            script.push_back(see("Your choice: "));
        }
        // The answer is shown once: W and back give the plain menu.
        for (ScriptStep step : {type("w"), see("Press any key"), type(" "), see("Your choice: "),
                                type("g"), see("Goodbye!"), stay()}) {
            script.push_back(step);
        }
        ScriptedLine line(script, &s.clock);
        CallResult r = s.call(line, telnet_options());
        ASSERT_TRUE(line.done()) << "limit " << limit << ": " << line.report();
        EXPECT_EQ(r.outcome, CallResult::Outcome::Done) << "limit " << limit;
        std::string dialogue = line.dialogue();
        EXPECT_EQ(count(dialogue, call_text::SYSOP_PAGED), size_t(limit)) << dialogue;
        EXPECT_EQ(count(dialogue, call_text::NO_MORE_PAGES), 1u) << dialogue;
        std::string log = all_of(s.log_lines());
        EXPECT_EQ(count(log, "Anna Berg pages the sysop"), size_t(limit)) << log;
        for (int i = 1; i <= limit; ++i) {
            std::string want = "node 1  Anna Berg pages the sysop (" + std::to_string(i) + " of " +
                               std::to_string(limit) + ")";
            EXPECT_EQ(count(log, want), 1u) << "limit " << limit << ": " << want << "\n" << log;
        }
    }
}

// The sysop's spy on node 1, asked for at the flush that first shows the
// main menu, with W typed behind the request.  Once it is answered, every
// flush the caller gets is a frame: what the spy was sent by then, against
// the caller's screen.
class SpyOnEachFlush final : public ScreenRecorder {
public:
    explicit SpyOnEachFlush(std::string system_dir) : dir_(std::move(system_dir)) {
        pyte.new_screen(80, 25, Charset::Utf8);
    }

    void record(const LocalScreen& screen, size_t /*bytes_sent*/) override {
        ++flushes_;
        if (!fd_) {
            if (!shows(screen, "Your choice: ")) return;
            fd_ = connect_node(dir_, 1);
            if (fd_) write_socket_all(fd_.get(), "spy 80 25 utf-8\nw", 1000);
            return;
        }
        std::string bytes = take();
        if (!answered_) {
            if (bytes.empty()) return;
            if (bytes.rfind("ok\n", 0) != 0) {
                faults += "answered " + bytes.substr(0, 20) + "\n";
                return;
            }
            answered_ = true;
            bytes.erase(0, 3);
        }
        sent += bytes;
        pyte.frame(bytes, screen, UF_ANSI, "flush " + std::to_string(flushes_));
    }

    PyteRecording pyte;
    std::string sent;  // to the spy after its answer
    std::string faults;

private:
    static bool shows(const LocalScreen& screen, const std::string& text) {
        for (int r = 0; r < LocalScreen::ROWS; ++r) {
            std::string row;
            for (int c = 0; c < LocalScreen::COLS; ++c) row += char(screen.cell0(c, r).ch);
            if (row.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::string take() {
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

    std::string dir_;
    UniqueFd fd_;
    bool answered_ = false;
    int flushes_ = 0;
};

// A spy is sent each screen the caller is sent, at the same flush, both
// screens decoded by pyte; a key the spy types is the caller's; a page
// rings the spy's bell once.
TEST(Call, ASpyGetsEachFlushTheCallerGets) {
    TestSystem s;
    SpyOnEachFlush spy(s.sys);
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: "), see("Press any key to go on."), type(" "),
                       see("Your choice: "), type("c"), see("The sysop has been paged."),
                       see("Your choice: "), type("g"), see("Goodbye!"), stay()});
    CallOptions options = telnet_options();
    options.recorder = &spy;
    CallResult r = s.call(line, options, /*real_clock=*/true);
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    EXPECT_EQ(spy.faults, "");
    // The who list, the menu, the page's answer and the goodbye at least.
    EXPECT_GE(spy.pyte.frames(), 4u);
    EXPECT_EQ(spy.pyte.check(), "");
    EXPECT_EQ(count(spy.sent, "\a"), 1u);
    EXPECT_EQ(count(all_of(s.log_lines()), "node 1  A spy watches"), 1u);
}

TEST(Call, MenuRunsTheEditorEachTime) {
    TestSystem s;
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: "), type("p"),
                       see("Press any key to switch into ANSI mode..."), type(" "),
                       see("Ansi Mode"), type("\x1b"),
                       see("Your choice:"), type("P"),
                       see("Ansi Mode"), type("\x1b"),
                       see("Your choice:"), type("G"), see("Goodbye!"), stay()},
                      &s.clock);
    CallOptions options = telnet_options();
    CallResult r = s.call(line, options);
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    std::string log = all_of(s.log_lines());
    EXPECT_EQ(count(log, "Starting Pelorand"), 2u) << log;
}

TEST(Call, ConsoleRunsTheEditorOnceAndEnds) {
    TestSystem s;
    ScriptedLine line({see("Password: "), type("Tulpe7\r"),
                       see("Press any key to switch into ANSI mode..."), type(" "),
                       see("Ansi Mode"), type("\x1b"), stay()},
                      &s.clock);
    CallResult r = s.call(line, console_options("Anna Berg"));
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    EXPECT_EQ(line.seen().find("Your choice"), std::string::npos) << "no menu";
    std::vector<std::string> log = s.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "node 1  Logoff of Anna Berg after 0 min") << joined(log);
    std::optional<UserRecord> anna = s.system->store->find("anna berg");
    EXPECT_EQ(anna->num_calls(), 1u);
    EXPECT_NE(anna->user_flags() & UF_ANSI, 0u) << "the switch into ANSI was saved";
}

TEST(Call, TypeaheadFromTheProbeIsTheFirstInput) {
    TestSystem s;
    ScriptedLine line({see("Name: anna berg\r\nPassword: "), type("Tulpe7\r"), see("******\r\n")},
                      &s.clock);
    CallOptions options = telnet_options();
    options.typeahead = "anna berg\r";
    s.call(line, options);
    EXPECT_TRUE(line.done()) << line.report();
}

TEST(Call, LineDroppedAfterTheLogin) {
    TestSystem s;
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: ")},
                      &s.clock);
    CallResult r = s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::LineDropped);
    std::vector<std::string> log = s.log_lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "node 1  Line dropped: Anna Berg") << joined(log);
    EXPECT_EQ(log.back(), "node 1  Logoff of Anna Berg after 0 min") << joined(log);
    EXPECT_EQ(s.system->store->find("anna berg")->num_calls(), 1u);
}

TEST(Call, TheLineSaysStop) {
    TestSystem s;
    bool down = false;
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: "), stay()},
                      &s.clock);
    CallOptions options = telnet_options();
    options.keep_going = [&](SessionHost&, std::string& reason) {
        if (line.done()) down = true;  // once the menu is up
        if (!down) return true;
        reason = call_text::SHUTTING_DOWN;
        return false;
    };
    CallResult r = s.call(line, options);
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    EXPECT_NE(line.seen().find("\r\nThe system is going down now. Goodbye!\r\n"), std::string::npos)
        << line.seen();
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("Call ended: Anna Berg: The system is going down now. Goodbye!"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Logoff of Anna Berg"), std::string::npos) << log;
}

TEST(Call, TimeUsedUp) {
    TestSystem s;
    for (LimitsEntry& entry : s.system->limits) entry.set_time_limit(0);
    UserRecord anna = *s.system->store->find("anna berg");
    anna.set_level(10);  // a level the limits have a row for
    s.system->store->save(anna);
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your time for today is used up. Goodbye!\r\n"), stay()},
                      &s.clock);
    CallResult r = s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    // Told right after the password: the menu never comes.
    EXPECT_EQ(line.seen().find("Your choice"), std::string::npos) << line.seen();
    EXPECT_NE(all_of(s.log_lines()).find("Call ended: Anna Berg: no time left today"),
              std::string::npos);
}

// Real time: the grace time and the inactivity time are the system's.
TEST(Call, GraceTimeEndsASilentLogin) {
    TestSystem s;
    s.system->config.grace_seconds = 1;
    ScriptedLine line({see("Name: "), stay()});
    CallResult r = s.call(line, telnet_options(), /*real_clock=*/true);
    EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed);
    EXPECT_NE(line.seen().find("Name: \r\nThe time for the login is up. Goodbye!\r\n"),
              std::string::npos)
        << line.seen();
}

TEST(Call, GraceTimeEndsWithTheLogin) {
    TestSystem s;
    s.system->config.grace_seconds = 1;
    s.system->config.inactivity_seconds = 2;
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: "), stay()});
    CallResult r = s.call(line, telnet_options(), /*real_clock=*/true);
    EXPECT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::Done);
    EXPECT_EQ(line.seen().find("The time for the login is up"), std::string::npos) << line.seen();
    EXPECT_NE(line.seen().find("No key for 2 seconds: the call ends."), std::string::npos)
        << line.seen();
    EXPECT_NE(all_of(s.log_lines()).find("Inactivity time-out"), std::string::npos);
}

TEST(Call, NoFreeNode) {
    TestSystem s;
    std::vector<std::unique_ptr<NodeClaim>> held;
    while (auto claim = s.system->nodes->take()) held.push_back(std::move(claim));
    ScriptedLine line({see("All 8 nodes are in use.\r\n"), stay()}, &s.clock);
    CallResult r = s.call(line, telnet_options());
    EXPECT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::NoFreeNode);
}

TEST(Call, TheRecorderSeesEveryScreenSent) {
    struct Counting : ScreenRecorder {
        std::vector<size_t> sizes;
        std::string last_row;
        void record(const LocalScreen& screen, size_t bytes_sent) override {
            sizes.push_back(bytes_sent);
            last_row.clear();
            for (int c = 1; c <= LocalScreen::COLS; ++c) {
                last_row += char(screen.cell(c, screen.cursor_row()).ch);
            }
        }
    } recorder;
    TestSystem s;
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), stay()}, &s.clock);
    CallOptions options = telnet_options();
    options.recorder = &recorder;
    bool stop = false;
    options.keep_going = [&](SessionHost&, std::string&) {
        stop = stop || line.done();
        return !stop;
    };
    s.call(line, options);
    ASSERT_FALSE(recorder.sizes.empty());
    size_t total = 0;
    for (size_t n : recorder.sizes) {
        EXPECT_GT(n, 0u);
        total += n;
    }
    EXPECT_EQ(total, line.raw().size());
    EXPECT_EQ(recorder.last_row.rfind("Password: ", 0), 0u) << recorder.last_row;
}

TEST(Call, ASmallWindowIsToldBeforeTheLogin) {
    const std::string told_70x20 =
        "This screen needs a window of at least 80 x 25; yours is 70 x 20.\r\n"
        "Make the window larger, or press Enter to go on anyway.\r\n";
    // In a window narrower than the text, the lines are broken at blanks,
    // but not inside a size.
    const std::string told_60x25 =
        "This screen needs a window of at least 80 x 25; yours is\r\n60 x 25.\r\n"
        "Make the window larger, or press Enter to go on anyway.\r\n";
    struct Case {
        const char* name;
        bool console;
        WindowSize window;
        std::vector<ScriptStep> script;
        size_t told;  // how often the text is shown
    };
    const Case cases[] = {
        {"Enter goes on", false, {70, 20, 0}, {see(told_70x20), type("\r"), see("Name: ")}, 1},
        {"other keys do not", false, {70, 20, 0},
         {see(told_70x20), type("anna"), type("\x1b"), type("\r"), see("Name: ")}, 1},
        {"a larger window goes on at once", false, {60, 25, 0},
         {see(told_60x25), resize(100, 30), see("Name: ")}, 1},
        {"still too small is told again", false, {60, 25, 0},
         {see(told_60x25), resize(79, 25), see("yours is 79 x 25."), resize(80, 25), see("Name: ")},
         2},
        {"on the console before the password", true, {70, 20, 0},
         {see(told_70x20), type("\r"), see("Password: ")}, 1},
    };
    for (const Case& c : cases) {
        TestSystem s;
        ScriptedLine line(c.script, &s.clock, c.window);
        s.call(line, c.console ? console_options("Anna Berg") : telnet_options());
        EXPECT_TRUE(line.done()) << c.name << ": " << line.report();
        // Told before anything else, and what was typed meanwhile is no
        // name.
        EXPECT_EQ(line.seen().rfind("This screen needs", 0), 0u) << c.name << ": " << line.seen();
        EXPECT_EQ(count(line.seen(), "This screen needs"), c.told) << c.name << ": " << line.seen();
        EXPECT_EQ(line.seen().find("anna"), std::string::npos) << c.name << ": " << line.seen();
    }
}

TEST(Call, AWindowOfTheFormsSizeOrNoneIsNotTold) {
    const WindowSize windows[] = {{80, 25, 0}, {132, 43, 0}, {0, 0, 0}, {100, 0, 0}};
    for (const WindowSize& window : windows) {
        TestSystem s;
        ScriptedLine line({see("Name: ")}, &s.clock, window);
        s.call(line, telnet_options());
        EXPECT_TRUE(line.done()) << window.cols << "x" << window.rows << ": " << line.report();
        EXPECT_EQ(line.seen().find("This screen needs"), std::string::npos) << line.seen();
    }
}

// A caller whose record has ANSI off gets plain text on every screen of
// the host's: no escape code at all, lines ending in CR LF, and the 7-bit
// look-alikes where the record has no IBM graphics.
TEST(Call, APlainCallerGetsNoEscapeCode) {
    TestSystem s;
    UserRecord anna = *s.system->store->find("anna berg");
    anna.set_user_flags(UF_NO_IBM);  // ANSI off, no IBM graphics
    s.system->store->save(anna);
    s.system->config_record.system_name().assign("Caf\x82 BBS");  // a glyph outside ASCII
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: "), type("W"), see("Press any key"), type(" "),
                       see("Your choice: "), type("C"), see("Your choice: "), type("G"),
                       see("Goodbye!"), stay()},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    const std::string& bytes = line.raw();
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << printable_bytes(bytes);
    EXPECT_EQ(bytes.find("\r\r\n"), std::string::npos) << printable_bytes(bytes);
    for (size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at) {
        ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a bare LF at " << at;
    }
    // The record's switches hold from the login on; before it the line's
    // UTF-8 shows the board's name as it is.
    for (unsigned char c : bytes.substr(bytes.find("Password: "))) {
        ASSERT_LT(c, 0x80) << printable_bytes(bytes);
    }
    EXPECT_NE(bytes.find("Cafe BBS - main menu"), std::string::npos) << printable_bytes(bytes);
}
