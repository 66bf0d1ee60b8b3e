/*
 * Runs tables of cases through the arithmetic of the minutes left, the choice of a row in the
 * limits table and the showing of display files from menu functions. The first two need no
 * session: numbers or a bare user record go in and a 16-bit count comes out, with 0xFFFF for no
 * limit. The display files are written to a temporary directory and shown on a test host, whose
 * first row tells which file was taken.
 */
#include "call/session_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

TEST(SessionValues, TimeLeft) {
    struct Case {
        int limit, used, call, adjust;
        uint16_t left;
    };
    // The adjustment is added before the result is held at 0: 60 - 50 - 15 + 3 is -2 and gives 0,
    // not 3. A negative limit means none, while a limit of 0 leaves nothing.
    const Case cases[] = {
        {60, 0, 0, 0, 60},  {60, 20, 5, 0, 35}, {60, 50, 15, 0, 0},   {60, 50, 15, 3, 0},
        {60, 0, 0, 2, 62},  {60, 0, 0, -2, 58}, {-1, 500, 10, 0, 0xFFFF}, {0, 0, 0, 0, 0},
        {60, -5, 0, 0, 65},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compute_time_left(c.limit, c.used, c.call, c.adjust), c.left)
            << c.limit << " " << c.used << " " << c.call << " " << c.adjust;
    }
}

TEST(SessionValues, TimeLeftComesFromTheFirstEntryNotAboveTheUsersLevel) {
    // The rows stand from the highest level down, as the first match is taken. Level 99 passes
    // over the row for 100 and gets 60 - 30 = 30 minutes.
    std::vector<LimitsEntry> limits(2);
    limits[0].set_level(100);
    limits[0].set_time_limit(120);
    limits[1].set_level(20);
    limits[1].set_time_limit(60);
    struct Case {
        uint16_t level;
        int used, call, adjust;
        uint16_t left;
    };
    const Case cases[] = {
        {150, 30, 0, 0, 90},   {100, 30, 5, 0, 85}, {99, 30, 0, 0, 30},
        {20, 0, 10, 2, 52},    {19, 0, 0, 0, 0xFFFF},  // below every entry: no limit
        {50, 70, 0, 0, 0},
    };
    for (const Case& c : cases) {
        UserRecord user;
        user.set_level(c.level);
        user.set_minutes_used_today(c.used);
        EXPECT_EQ(user_time_left(limits, user, c.call, c.adjust), c.left)
            << "level " << c.level << ", used " << c.used;
    }
    UserRecord anyone;
    EXPECT_EQ(user_time_left({}, anyone, 5, 0), 0xFFFF) << "no table, no limit";
}

TEST(SessionValues, MenuFunctionsShowDisplayFilesOfTheTextDirectoryOnly) {
    TempDir dir;
    std::string text = dir / "text";
    ::mkdir(text.c_str(), 0755);
    write_file(text + "/PELORAND.ANS", "\x1b[1;33mANSI");
    write_file(text + "/PELORAND.ASC", "PLAIN");
    write_file(text + "/NEWS.ANS", "news");
    // This file lies beside the text directory, and the cases try to reach it by "..", by a link
    // and by its full path.
    write_file(dir / "SECRET.ANS", "secret");
    ::symlink((dir / "SECRET.ANS").c_str(), (text + "/LINKED.ANS").c_str());
    const std::string absolute = dir / "SECRET";
    struct Case {
        int function;
        const char* name;
        uint32_t flags;
        bool console;
        const char* shows;  // at 1,1; "" for nothing
    };
    const Case cases[] = {
        {5, "PELORAND", UF_ANSI, false, "ANSI"},
        {5, "PELORAND", 0, false, "PLAIN"},        // a TTY caller
        {5, "PELORAND", UF_AVATAR, false, "ANSI"},
        {5, "PELORAND", 0, true, "ANSI"},          // the console is always ANSI
        {60, "NEWS", UF_ANSI, false, "news"},
        {60, "../SECRET", UF_ANSI, false, ""},
        {60, "LINKED", UF_ANSI, false, ""},
        {60, absolute.c_str(), UF_ANSI, false, ""},
        {9, "", UF_ANSI, false, ""},
        {9, "NEWS", UF_ANSI, false, ""},
    };
    for (const Case& c : cases) {
        TestHost host;
        host.user.set_user_flags(c.flags);
        show_menu_display_file(text, c.function, c.name, c.console);
        std::string shown = host.row_text(1).substr(0, std::string(c.shows).size());
        SCOPED_TRACE(std::to_string(c.function) + " " + c.name);
        if (*c.shows) {
            EXPECT_EQ(shown, c.shows);
        } else {
            // The whole row must be blank, because comparing with an empty text would pass
            // whatever was shown.
            EXPECT_EQ(host.row_text(1).find_first_not_of(' '), std::string::npos) << host.row_text(1);
        }
    }
}
