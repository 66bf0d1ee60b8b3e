/*
 * Feeds configuration text to the parser and checks the values that come out, the errors for bad
 * input, and what is later built from the result. Most cases call parse_config with the text and
 * the file name that its errors are to carry; load_config is tried on real files in a temporary
 * directory. A parsed SystemConfig then goes into fill_config_record or limits_table, and the
 * former can still refuse a value with a ConfigError. One case carries the filled record on into
 * an editor session to see its effect on the screen. The cases share nothing but the process
 * environment, which the directory case changes.
 */
#include "system/system_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/editor/editor_session.h"
#include "tests/support/temp_dir.h"

TEST(SystemConfig, EmptyFileGivesWorkingDefaults) {
    SystemConfig c = parse_config("", "p.toml");
    EXPECT_EQ(c.nodes, 8);
    EXPECT_FALSE(c.day_first);
    EXPECT_FALSE(c.allow_new_users);
    EXPECT_EQ(c.grace_seconds, 120);
    EXPECT_EQ(c.failures_per_minute, 10);
    // Only an upper bound is held here, 32768 KiB or 32 MiB, so the default may be lowered without
    // touching this test.
    EXPECT_LE(c.argon2_memory_kib, 32768u);
    EXPECT_TRUE(c.limits.empty());
}

TEST(SystemConfig, EachLineListensWhereItIsToldAndNotAtAllWhenEmpty) {
    SystemConfig defaults = parse_config(default_config_text("Sysop"), "p.toml");
    EXPECT_EQ(defaults.listen, "127.0.0.1:2323");
    EXPECT_EQ(defaults.ssh_listen, "127.0.0.1:2222");
    EXPECT_EQ(defaults.ssh_charset, "auto");
    // An empty listen is a value of its own and must come back empty, not be replaced by the
    // default address.
    SystemConfig set = parse_config(
        "[telnet]\nlisten = \"\"\n[ssh]\nlisten = \"[::1]:22\"\ncharset = \"cp437\"\n", "p.toml");
    EXPECT_EQ(set.listen, "");
    EXPECT_EQ(set.ssh_listen, "[::1]:22");
    EXPECT_EQ(set.ssh_charset, "cp437");
    // The charset under [ssh] was set to cp437 above; this separate one must keep its default.
    EXPECT_EQ(set.charset, "auto");
}

TEST(SystemConfig, DefaultFileParsesAndKeepsTheSysop) {
    SystemConfig c = parse_config(default_config_text("Hans \"Hacker\" M\u00fcller"), "p.toml");
    EXPECT_EQ(c.sysop, "Hans \"Hacker\" M\u00fcller");
    // An ASSERT, as the lines below index both rows and must not run on a shorter vector.
    ASSERT_EQ(c.limits.size(), 2u);
    EXPECT_EQ(c.limits[0].level, 65535);
    EXPECT_EQ(c.limits[1].id, "New user");
}

TEST(SystemConfig, BadValuesAreRefusedWithFileLineAndKey) {
    struct Case {
        const char* text;
        int line;
        const char* key;
    };
    const Case cases[] = {
        {"[system]\nname = \"x\"\ndate_order = \"sideways\"\n", 3, "system.date_order"},
        {"[system]\nnodes = 0\n", 2, "system.nodes"},
        {"[system]\nnodes = \"eight\"\n", 2, "system.nodes"},
        {"[system]\ncolour = 3\n", 2, "system.colour"},
        {"[sistem]\nname = \"x\"\n", 1, "sistem"},
        {"[system]\nmask_char = \"**\"\n", 2, "system.mask_char"},
        {"[system]\nmask_char = \"\u2022\"\n", 2, "system.mask_char"},  // byte 7 rings
        {"[system]\nname = \"\u4e16\"\n", 2, "system.name"},
        {"[system]\nsysop = \"123456789012345678901234567890123456\"\n", 2, "system.sysop"},
        {"[[limits]]\nlevel = 10\n\n[[limits]]\nlevel = 5\ntime_limit = -1\n", 6,
         "limits[2].time_limit"},
        {"[[limits]]\nlevel = 10\nspeed = 3\n", 3, "limits[1].speed"},
        {"[[limits]]\ntime_limit = 10\n", 1, "limits[1].level"},
        {"[login]\nallow_new_users = 1\n", 2, "login.allow_new_users"},
        {"[telnet]\ncharset = \"latin1\"\n", 2, "telnet.charset"},
        {"[ssh]\ncharset = \"latin1\"\n", 2, "ssh.charset"},
        {"[ssh]\nlisten = 2222\n", 2, "ssh.listen"},
        {"[ssh]\nhost_key = \"k\"\n", 2, "ssh.host_key"},
        {"[security]\nargon2_ops = 0\n", 2, "security.argon2_ops"},
        // Every entry of the list must be an origin, not only the first.
        {"[web]\nlisten = \"\"\nallowed_origins = \"https://a.example bbs.example.org\"\n", 3,
         "web.allowed_origins"},
        {"[web]\nallowed_origins = \"https://a.example/page\"\n", 2, "web.allowed_origins"},
        {"[web]\nallowed_origins = \"null\"\n", 2, "web.allowed_origins"},
        {"[web]\nallowed_origins = \"https://user@a.example\"\n", 2, "web.allowed_origins"},
        {"[web]\nallowed_origins = \"https://a.example:port\"\n", 2, "web.allowed_origins"},
        {"[ssh]\nmax_key_offers = 0\n", 2, "ssh.max_key_offers"},
        {"[login]\nfailures_per_name_per_hour = 0\n", 2, "login.failures_per_name_per_hour"},
        {"[rlogin]\nboards = 3\n", 2, "rlogin.boards"},
        {"[system\nname = 1\n", 1, "(syntax)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_config(c.text, "/etc/p.toml");
            // ADD_FAILURE does not leave the function as FAIL would, so the remaining rows are
            // still tried after one is wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.file(), "/etc/p.toml");
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.key(), c.key);
            // The message must hold place and key in one piece, for example "/etc/p.toml:3:
            // system.date_order".
            EXPECT_NE(std::string(e.what()).find("/etc/p.toml:" + std::to_string(c.line) + ": " +
                                                 c.key),
                      std::string::npos)
                << e.what();
        }
    }
}

// A door server's boards: each row with its name, its addresses, its
// secret and its cap; RLogin listens nowhere unless told.
TEST(SystemConfig, RloginBoardsAreReadInTheOrderWritten) {
    SystemConfig defaults = parse_config(default_config_text("Sysop"), "p.toml");
    EXPECT_EQ(defaults.rlogin_listen, "");
    EXPECT_TRUE(defaults.rlogin_boards.empty());
    // The [rlogin] table stands between the two board rows on purpose: the second must still be
    // added to the same list, after the first. The first row's addresses have a leading and a
    // trailing blank and a tab between them, and must still give exactly two ranges.
    SystemConfig c = parse_config(
        "[[rlogin.boards]]\n"
        "name = \"Night Owl\"\n"
        "addresses = \" 192.0.2.0/24\t2001:db8::/32 \"\n"
        "secret = \"s1\"\n"
        "max_callers = 4\n"
        "[rlogin]\n"
        "listen = \"0.0.0.0:513\"\n"
        "[[rlogin.boards]]\n"
        "name = \"Harbour\"\n"
        "addresses = \"198.51.100.7\"\n"
        "secret = \"s2\"\n",
        "p.toml");
    EXPECT_EQ(c.rlogin_listen, "0.0.0.0:513");
    ASSERT_EQ(c.rlogin_boards.size(), 2u);
    const RloginBoardRow& owl = c.rlogin_boards[0];
    EXPECT_EQ(owl.name, "Night Owl");
    ASSERT_EQ(owl.ranges.size(), 2u);
    EXPECT_EQ(owl.ranges[0].text(), "192.0.2.0/24");
    EXPECT_EQ(owl.ranges[1].text(), "2001:db8::/32");
    EXPECT_EQ(owl.secret, "s1");
    EXPECT_EQ(owl.max_callers, 4);
    const RloginBoardRow& harbour = c.rlogin_boards[1];
    ASSERT_EQ(harbour.ranges.size(), 1u);
    // An address without a prefix length is kept as a range too, one that contains the address
    // itself.
    EXPECT_TRUE(harbour.ranges[0].contains("198.51.100.7"));
    // This row gives no max_callers, so 32 is the default; the other row's 4 must not carry over.
    EXPECT_EQ(harbour.max_callers, 32);
}

TEST(SystemConfig, BadRloginBoardsAreRefusedWithFileLineKeyAndWhy) {
    struct Case {
        std::string rows;  // after a first good row of four lines
        int line;
        const char* key;
        const char* why;
    };
    const std::string good =
        "[[rlogin.boards]]\nname = \"A\"\naddresses = \"192.0.2.1\"\nsecret = \"s\"\n";
    const Case cases[] = {
        {"[[rlogin.boards]]\nname = \"B\"\nsecret = \"s\"\n", 5, "rlogin.boards[2].addresses",
         "is missing"},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"  \"\nsecret = \"s\"\n", 7,
         "rlogin.boards[2].addresses", "names no address"},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"192.0.2.1 192.0.2.0/33\"\nsecret = \"s\"\n",
         7, "rlogin.boards[2].addresses", "\"192.0.2.0/33\": "},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"192.0.2.7/24\"\nsecret = \"s\"\n", 7,
         "rlogin.boards[2].addresses", "\"192.0.2.7/24\": "},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"board.example\"\nsecret = \"s\"\n", 7,
         "rlogin.boards[2].addresses", "\"board.example\": "},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"192.0.2.2\"\nsecret = \"\"\n", 8,
         "rlogin.boards[2].secret", "must not be empty"},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"192.0.2.2\"\n", 5,
         "rlogin.boards[2].secret", "is missing"},
        {"[[rlogin.boards]]\naddresses = \"192.0.2.2\"\nsecret = \"s\"\n", 5,
         "rlogin.boards[2].name", "is missing"},
        {"[[rlogin.boards]]\nname = \" \"\naddresses = \"192.0.2.2\"\nsecret = \"s\"\n", 6,
         "rlogin.boards[2].name", "must not be empty"},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"192.0.2.2\"\nsecret = \"s\"\n"
         "max_callers = 0\n",
         9, "rlogin.boards[2].max_callers", "must be from 1 to 1000"},
        {"[[rlogin.boards]]\nname = \"B\"\naddresses = \"192.0.2.2\"\nsecret = \"s\"\nport = 1\n",
         9, "rlogin.boards[2].port", "unknown key"},
        {"[rlogin]\nboard = \"B\"\n", 6, "rlogin.board", "unknown key"},
    };
    for (const Case& c : cases) {
        std::string text = good + c.rows;
        SCOPED_TRACE(text);
        try {
            parse_config(text, "/etc/p.toml");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(e.key(), c.key) << e.what();
            // The reason is looked for together with the ": " before it, so it has to start a part
            // of the message. For a bad address that part begins with the quoted entry, which
            // shows which one of the list was refused.
            EXPECT_NE(std::string(e.what()).find(": " + std::string(c.why)), std::string::npos)
                << e.what();
        }
    }
}

TEST(SystemConfig, FillsTheConfigRecordAtItsOffsets) {
    // Sets every value to something recognisable, so that a field written to the wrong place in
    // the record shows up as a wrong value in another.
    SystemConfig c = parse_config(
        "[system]\nname = \"Caf\u00e9 BBS\"\nsysop = \"Sy Sop\"\nlocation = \"Bonn\"\n"
        "phone = \"+49 228\"\ndate_order = \"day-first\"\nmask_char = \"\u00b7\"\n"
        "new_user_level = 20\ninactivity_seconds = 240\nmax_sysop_pages = 4\nnodes = 3\n"
        "[paths]\ntext = \"art\"\nplugins = \"/opt/plug\"\n",
        "p.toml");
    ConfigRecord r;
    fill_config_record(c, "/sys", r);
    EXPECT_EQ(r.system_name().view(), "Caf\x82 BBS");
    EXPECT_EQ(r.sysop_name().view(), "Sy Sop");
    EXPECT_EQ(r.location().view(), "Bonn");
    EXPECT_EQ(r.phone().view(), "+49 228");
    EXPECT_NE(r.date_order(), 0);
    EXPECT_EQ(r.mask_char(), 0xFA);
    EXPECT_EQ(r.new_user_level(), 20);
    EXPECT_EQ(r.inactivity_time(), 240);
    EXPECT_EQ(r.max_sysop_pages(), 4);
    EXPECT_EQ(r.num_nodes(), 3);
    // A relative path is put under the system directory, an absolute one is kept, and each ends in
    // a slash. The menu directory is not set in the text, so the third line shows its default.
    EXPECT_EQ(r.text_dir().view(), "/sys/art/");
    EXPECT_EQ(r.plugin_dir().view(), "/opt/plug/");
    EXPECT_EQ(r.menu_dir().view(), "/sys/menus/");

    // The other half of the date_order check: the default is month first and is stored as 0, while
    // day-first above need only be something other than 0.
    ConfigRecord month_first;
    fill_config_record(parse_config("", "p.toml"), "/sys", month_first);
    EXPECT_EQ(month_first.date_order(), 0);
}

TEST(SystemConfig, LimitsTableKeepsTheOrderWritten) {
    // The lower level is written first, so a table sorted from the highest level down would fail
    // here.
    SystemConfig c = parse_config(
        "[[limits]]\nlevel = 5\ntime_limit = 30\n\n[[limits]]\nlevel = 100\ntime_limit = 90\n"
        "download_limit = 500\nid = \"Gold\"\n",
        "p.toml");
    std::vector<LimitsEntry> t = limits_table(c);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].level(), 5);
    EXPECT_EQ(t[0].time_limit(), 30);
    EXPECT_EQ(t[1].level(), 100);
    EXPECT_EQ(t[1].download_limit(), 500);
    EXPECT_EQ(t[1].id().view(), "Gold");
}

// Each variable is removed before the next is set, so it cannot answer for the next one.
// PELORAND_HOME is used as it stands, XDG_DATA_HOME gets "/pelorand" added, and HOME gets
// "/.local/share/pelorand".
TEST(SystemConfig, SystemDirectoryResolution) {
    EXPECT_EQ(resolve_system_dir("/given"), "/given");
    ::setenv("PELORAND_HOME", "/home-env", 1);
    EXPECT_EQ(resolve_system_dir(""), "/home-env");
    ::unsetenv("PELORAND_HOME");
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(resolve_system_dir(""), "/xdg/pelorand");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/sysop", 1);
    EXPECT_EQ(resolve_system_dir(""), "/home/sysop/.local/share/pelorand");
}

TEST(SystemConfig, MissingFileIsAnError) {
    TempDir dir;
    // The temporary directory is still empty: load_config takes the directory and looks for
    // pelorand.toml in it. A missing file must not count as an empty one, which parse_config would
    // accept with all defaults.
    EXPECT_THROW(load_config(dir.path), ConfigError);
    write_file(dir / "pelorand.toml", "[system]\nnodes = 2\n");
    EXPECT_EQ(load_config(dir.path).nodes, 2);
}

TEST(SystemConfig, AFileThatIsNoRegularFileIsRefusedByName) {
    TempDir dir;
    std::string path = dir / "pelorand.toml";
    try {
        load_config(dir.path);
        ADD_FAILURE() << "a missing file taken";
    } catch (const ConfigError& e) {
        // The whole message is compared, so there is no line number after the path: nothing has
        // been read that could have a line.
        EXPECT_EQ(std::string(e.what()), path + ": does not exist; run `pelorand init` first");
    }
    // Puts a directory where the file belongs. This succeeds only because the failed load above
    // left nothing at that path.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    try {
        load_config(dir.path);
        ADD_FAILURE() << "a directory taken as an empty configuration";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": is not a regular file");
    }
}

TEST(SystemConfig, ErrorsFoundAfterParsingNameTheirLine) {
    std::string text =
        "[system]\n"
        "name = \"Board\"\n"
        "\n"
        "[paths]\n"
        "menus = \"" + std::string(100, 'm') + "\"\n";
    // Outside the try, because parsing must succeed: the 100 characters are too long only for the
    // record's field, which is met in fill_config_record. The parsed configuration therefore has
    // to remember the line of each such key for the later error.
    SystemConfig config = parse_config(text, "p.toml");
    ConfigRecord record;
    try {
        fill_config_record(config, "/sys", record);
        ADD_FAILURE() << "a menu directory longer than its field taken";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 5) << e.what();
        EXPECT_EQ(e.key(), "paths.menus");
    }
}

TEST(SystemConfig, DayFirstShowsTheBirthDateDayFirst) {
    for (bool day_first : {false, true}) {
        SystemConfig c = parse_config(
            std::string("[system]\ndate_order = \"") + (day_first ? "day-first" : "month-first") +
                "\"\n",
            "p.toml");
        EditorSession session;
        // The session has to have its configuration before run, as the date is drawn in the order
        // the record asks for.
        fill_config_record(c, "/sys", session.host.config);
        // Day, month, year: the 5th of March. Both numbers are valid as day and as month, so only
        // their order on the screen tells the two settings apart.
        session.host.user.set_birth_date({5, 3, 71});
        session.run();
        // Eight characters are read back, the length of "05.03.71".
        EXPECT_EQ(session.text(24, 14, 8), day_first ? "05.03.71" : "03.05.71");
    }
}

TEST(SystemConfig, NeverThrottleTakesAddressesAndRangesOnly) {
    // One address and one range, separated by a blank; the value is kept as the text that was
    // written.
    SystemConfig taken = parse_config("[login]\nnever_throttle = \"192.0.2.7 2001:db8::/32\"\n",
                                      "p.toml");
    EXPECT_EQ(taken.never_throttle, "192.0.2.7 2001:db8::/32");
    EXPECT_EQ(taken.min_password_length, 6) << "the default";
    EXPECT_EQ(taken.expired_level, 0) << "the default: an expired account is turned away";
    // The first entry is valid, so this also shows that a single bad entry refuses the whole line.
    try {
        parse_config("[login]\nnever_throttle = \"192.0.2.7 localhost\"\n", "p.toml");
        FAIL() << "a name taken for an address";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_EQ(e.key(), "login.never_throttle");
        // The message has to quote the entry at fault, not the whole list.
        EXPECT_NE(std::string(e.what()).find("\"localhost\": not an IPv4 or IPv6 address"),
                  std::string::npos)
            << e.what();
    }
    // One value below and one above what is accepted, with the default of 6 between them.
    for (const char* bad : {"min_password_length = 0", "min_password_length = 17"}) {
        EXPECT_THROW(parse_config(std::string("[login]\n") + bad + "\n", "p.toml"), ConfigError)
            << bad;
    }
}
