// The board's screens as the sysop's display files: which file a caller
// gets, each screen in place of its built-in text in a whole call, the
// random choice among numbered files, and a file that cannot be shown.
#include "call/board_screens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/call/call_fixture.h"

namespace {

void put(TestSystem& s, const std::string& file, const std::string& text) {
    write_file(s.system->text_dir() + "/" + file, text);
}

}  // namespace

TEST(BoardScreens, TheFileForEachCaller) {
    TempDir dir;
    struct Case {
        std::vector<const char*> files;
        bool ansi;
        size_t picked;        // the pick among the numbered files
        const char* shown;    // nullptr: none
    } cases[] = {
        {{}, true, 0, nullptr},
        {{"MENU.ANS", "MENU.ASC"}, true, 0, "MENU.ANS"},
        {{"MENU.ANS", "MENU.ASC"}, false, 0, "MENU.ASC"},
        {{"MENU.ANS"}, false, 0, nullptr},  // no escape codes for a plain caller
        {{"MENU.ASC"}, true, 0, "MENU.ASC"},
        {{"MENU1.ANS", "MENU2.ANS", "MENU.ANS"}, true, 1, "MENU2.ANS"},
        {{"MENU1.ANS", "MENU3.ANS"}, true, 1, "MENU3.ANS"},
        {{"MENU1.ANS", "MENU2.ANS", "MENU2.ASC", "MENU.ASC"}, false, 1, "MENU2.ASC"},
        {{"MENU1.ANS", "MENU2.ANS", "MENU2.ASC", "MENU.ASC"}, false, 0, "MENU.ASC"},
        {{"MENU1.ANS", "MENU2.ANS"}, false, 0, nullptr},
        {{"MENU4.ASC"}, false, 0, "MENU4.ASC"},
        {{"GOODBYE.ANS", "MENUS.ANS", "MENU10.ANS"}, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            std::filesystem::remove(entry.path());
        }
        std::string listed;
        for (const char* file : c.files) {
            write_file(dir / file, "x");
            listed += std::string(file) + " ";
        }
        std::optional<std::string> got = board_screen_file(
            dir.path, BoardScreen::Menu, c.ansi, [&](size_t) { return c.picked; });
        if (c.shown == nullptr) {
            EXPECT_FALSE(got) << listed << (c.ansi ? "ANSI" : "plain") << ": " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("none"), c.shown) << listed << (c.ansi ? "ANSI" : "plain");
        }
    }
}

// Each screen's file in a whole call in place of the built-in text, the
// host's keys and prompts kept.
TEST(BoardScreens, EachScreenInPlaceOfItsText) {
    TestSystem s;
    s.system->config.allow_new_users = true;
    put(s, "WELCOME.ASC", "The Harbour board\r\n");
    put(s, "LOGON.ASC", "News: the harbour is open\r\n");
    put(s, "MENU.ASC", "Pick P, W, C or G\r\n");
    put(s, "GOODBYE.ASC", "Fair winds!\r\n");
    put(s, "NEWUSER.ASC", "Be welcome aboard\r\n");
    ScriptedLine line({see("The Harbour board\r\n\r\nName: "), type("Anna Berg\r"),
                       see("Password: "), type("Tulpe7\r"), see("News: the harbour is open\r\n"),
                       see("Press any key to go on."), type(" "),
                       see("Pick P, W, C or G\r\n\r\n  Your choice: "), type("W"),
                       see("Press any key to go on."), type(" "), see("Your choice: "),
                       type("G"), see("Fair winds!\r\n"), stay()},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    for (const char* built_in : {"Welcome to", "BBS - main menu", "[P] Profile editor", "Thank you"}) {
        EXPECT_EQ(line.seen().find(built_in), std::string::npos) << built_in << "\n" << line.seen();
    }
    ScriptedLine registering({see("Name: "), type("Nina Neu\r"), see("(Y/N)? "), type("y"),
                              see("Y\r\nBe welcome aboard\r\nChoose a password: ")},
                             &s.clock);
    s.call(registering, telnet_options());
    EXPECT_TRUE(registering.done()) << registering.report();

    // No time left today: TIMEUP in place of its words.
    put(s, "TIMEUP.ASC", "The tide is out for today\r\n");
    UserRecord anna = *s.system->store->find("anna berg");
    anna.set_minutes_used_today(60 * 24);
    anna.set_last_date(record_date(std::time(nullptr)));
    anna.set_level(10);  // the new users' row: 60 minutes
    s.system->store->save(anna);
    ScriptedLine late({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("The tide is out for today\r\n"), stay()},
                      &s.clock);
    s.call(late, telnet_options());
    ASSERT_TRUE(late.done()) << late.report();
    EXPECT_EQ(late.seen().find("used up"), std::string::npos) << late.seen();
}

TEST(BoardScreens, OneOfTheNumberedFilesAtRandom) {
    TestSystem s;
    put(s, "WELCOME1.ASC", "first\r\n");
    put(s, "WELCOME2.ASC", "second\r\n");
    put(s, "WELCOME.ASC", "never: numbered files are there\r\n");
    std::set<std::string> seen;
    for (int call = 0; call < 40 && seen.size() < 2; ++call) {
        ScriptedLine line({see("Name: ")}, &s.clock);
        s.call(line, telnet_options());
        ASSERT_TRUE(line.done()) << line.report();
        for (const char* text : {"first", "second", "never"}) {
            if (line.seen().find(text) != std::string::npos) seen.insert(text);
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"first", "second"}));
}

// A file that cannot be read shows the built-in text; the log says why
// once for each state of the file, not at every call.
TEST(BoardScreens, AFileThatCannotBeShownIsLoggedOncePerChange) {
    TestSystem s;
    std::string path = s.system->text_dir() + "/WELCOME.ASC";
    ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
    auto call = [&] {
        ScriptedLine line({see("Welcome to Pelorand BBS, node 1.\r\n\r\nName: ")}, &s.clock);
        s.call(line, telnet_options());
        EXPECT_TRUE(line.done()) << line.report();
        return count(all_of(s.log_lines()), "Cannot show the screen WELCOME.ASC");
    };
    EXPECT_EQ(call(), 1u);
    EXPECT_EQ(call(), 0u) << "the same file: said once";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(call(), 1u) << "changed: said again";
    EXPECT_EQ(call(), 0u);
}

// The end of a call the host makes: the sysop's screen on a cleared
// screen in place of the words (real time: the inactivity is the system's).
TEST(BoardScreens, TheEndOfACallInPlaceOfItsWords) {
    TestSystem s;
    s.system->config.inactivity_seconds = 1;
    put(s, "IDLE.ASC", "Asleep at the helm\r\n");
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your choice: "), stay()});
    s.call(line, telnet_options(), /*real_clock=*/true);
    EXPECT_TRUE(line.done()) << line.report();
    EXPECT_NE(line.seen().find("Asleep at the helm\r\n"), std::string::npos) << line.seen();
    EXPECT_EQ(line.seen().find("No key for"), std::string::npos) << line.seen();
    EXPECT_NE(all_of(s.log_lines()).find("Inactivity time-out"), std::string::npos);
}
