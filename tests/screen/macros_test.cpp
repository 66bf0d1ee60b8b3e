// Macro expansion: every macro of the table, each value form, widths and
// alignments, the limits without an entry, the masked password, the
// environment, and the clock helpers.
#include "screen/macros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/test_host.h"

namespace {

// What the host's output services printed, in order, as bytes.
std::string printed_since(const TestHost& host, size_t from) {
    // Turns the trace back into bytes, so a test need not care how the output is split between
    // putc and print calls. Lines of other calls, such as gotoxy or color, add nothing.
    std::string out;
    for (size_t i = from; i < host.trace.size(); ++i) {
        const std::string& line = host.trace[i];
        if (line.rfind("putc ", 0) == 0) {
            out.push_back(char(std::stoi(line.substr(5))));
        } else if (line.rfind("print \"", 0) == 0) {
            // Undo the trace's quoting: \" \\ and \xNN.
            for (size_t k = 7; k + 1 < line.size(); ++k) {
                // The text starts at index 7, behind `print "`, and the loop condition leaves out
                // the closing quote. A backslash before "x" stands for one byte in hex.
                if (line[k] == '\\' && line[k + 1] == 'x') {
                    out.push_back(char(std::stoi(line.substr(k + 2, 2), nullptr, 16)));
                    // With the loop's own step this passes the four characters of \xNN.
                    k += 3;
                } else if (line[k] == '\\') {
                    // Steps onto the escaped quote or backslash and takes it as it is, so it is
                    // not read as the start of another escape.
                    out.push_back(line[++k]);
                } else {
                    out.push_back(line[k]);
                }
            }
        }
    }
    return out;
}

std::string expand(TestHost& host, std::string macro) {
    // Remembers where the trace stands, so output of earlier calls on the same host is left out.
    // The macro is taken by value because expand_macro writes into its text.
    size_t from = host.trace.size();
    expand_macro(macro.data());
    return printed_since(host, from);
}

// A profile in which every field the macros read holds a value of its own.
void full_profile(TestHost& host) {
    // The fixtures come first because the lines below overwrite some of their fields. Values that
    // differ from each other make a macro that reads a neighbouring field fail.
    host.fixture_user();
    host.fixture_config();
    UserRecord& u = host.user;
    u.set_u32(UserRecord::NUM_DOWNLOADS, 11);
    u.set_u32(UserRecord::KB_DOWNLOADED, 1234567);
    u.set_u32(UserRecord::NUM_UPLOADS, 13);
    u.set_u32(UserRecord::KB_UPLOADED, 140000);
    u.set_u32(UserRecord::NUM_POSTED, 15);
    // Above the largest signed 32-bit number, 2147483647, so it prints correctly only as unsigned.
    // The two fields after it hold negative numbers and must print as signed: uint32_t(-70000) has
    // to come out as "-70000".
    u.set_u32(UserRecord::TOTAL_TIME_USED, 4000000000u);
    u.set_minutes_used_today(-3);
    u.set_u32(UserRecord::KB_USED_TODAY, uint32_t(-70000));
    u.set_u16(UserRecord::CUR_FILE_AREA, 21);
    u.set_u16(UserRecord::CUR_FILE_GROUP, 22);
    u.set_u16(UserRecord::CUR_MSG_AREA, 23);
    u.set_u16(UserRecord::CUR_MSG_GROUP, 24);
    // Dates are given as day, month and two-digit year. Year 0 has to print as "00", not as a
    // single digit.
    u.set_date(UserRecord::EXPIRATION_DATE, {31, 12, 0});
    u.set_date(UserRecord::LAST_NEW_FILES_CHECK, {7, 3, 75});
    ConfigRecord& c = host.config;
    c.menu_dir().assign("/pelorand/menu");
    c.msg_dir().assign("/pelorand/msg");
    c.upload_dir().assign("/pelorand/up");
    c.private_upload_dir().assign("/pelorand/pvt");
    c.nodelist_dir().assign("/pelorand/nl");
    c.plugin_dir().assign("/pelorand/plugins");
    c.set_num_nodes(-2);
    host.start_dir = "/start";
    // Comes last, after start_dir is set. Tests below that change first_name or host_version
    // install again, while changes to the user and configuration records are seen without it.
    host.install();
}

// Pairs a macro, written without its surrounding markup, with the exact bytes it must put out,
// padding included.
struct MacroCase {
    std::string macro;
    std::string printed;
};

// Each macro of the table, read from the profile above.
const MacroCase TABLE_CASES[] = {
    {"NAME", "Anna Andersen"},
    {"HANDLE", "Annie"},
    {"PASSWORD", "******"},
    {"COUNTRY", "Norway"},
    {"STATE", "Vestland"},
    {"CITY", "Bergen"},
    {"ADDRESS1", "Anna Andersen"},
    {"ADDRESS2", "Strandgaten 12"},
    {"ADDRESS3", "5013 Bergen"},
    {"VOICEPHONE", "55-123456"},
    {"DATAPHONE", "55-654321"},
    {"FAXPHONE", "55-000000"},
    {"LANGUAGE", "English"},
    {"USERREC", "7"},
    {"LEVEL", "50"},
    {"SCREENWIDTH", "80"},
    {"SCREENLENGTH", "25"},
    {"MINUSEDTODAY", "-3"},
    {"KBUSEDTODAY", "-70000"},
    {"NUMCALLS", "42"},
    {"NUMDOWNLOADS", "11"},
    {"KBDOWNLOADED", "1234567"},
    {"NUMUPLOADS", "13"},
    {"KBUPLOADED", "140000"},
    {"NUMPOSTED", "15"},
    {"TOTALTIMEUSED", "4000000000"},
    {"CURFILEAREA#", "21"},
    {"CURFILEGROUP#", "22"},
    {"CURMSGAREA#", "23"},
    {"CURMSGGROUP#", "24"},
    {"LASTDATE", "20-12-26"},
    {"LASTTIME", "21:15"},
    {"BIRTHDATE", "05-03-71"},
    {"EXPIRATIONDATE", "31-12-00"},
    {"FIRSTLOGIN", "02-01-99"},
    {"LASTPASSWORDCHANGE", "01-06-26"},
    {"LASTNEWFILESCHECK", "07-03-75"},
    {"FLAGANSI", "+"},          // flags 0x000A: ANSI and clear screen
    {"FLAGMOREPROMPT", "-"},
    {"FLAGCLEARSCREEN", "+"},
    {"FLAGHOTKEYS", "-"},
    {"FLAGIBM", "+"},           // bit 0x0020 clear: IBM characters on
    {"FLAGFSED", "-"},
    {"FLAGAVATAR", "-"},
    {"FLAGAVTPLUS", "-"},
    {"TMLIMIT", "0"},           // no limits table: no entry
    {"DOWNLOADLIMIT", "0"},
    {"ID", ""},
    {"FIRSTNAME", "Anna"},
    {"CURMENU", "MAIN"},
    {"PREVUSER", "Bert Brandt"},
    {"STARTDIR", "/start"},
    {"NUMUSERS", "12"},
    {"NODE", "3"},
    {"BAUD", "38400"},
    {"SYSOPNAME", "Sam Sysop"},
    {"BBSNAME", "Harbour BBS"},
    {"BBSLOCATION", "Bergen, Norway"},
    {"BBSPHONE", "+47-55-555555"},
    {"TXTDIR", "/pelorand/text"},
    {"MNUDIR", "/pelorand/menu"},
    {"MSGDIR", "/pelorand/msg"},
    {"UPDIR", "/pelorand/up"},
    {"PVTDIR", "/pelorand/pvt"},
    {"NLDIR", "/pelorand/nl"},
    {"PLUGDIR", "/pelorand/plugins"},
    {"NEWUSERLEVEL", "10"},
    {"INACTIVITYTIME", "300"},
    {"MAXSYSOPPAGES", "3"},
    {"NUMNODES", "-2"},
    {"TMLEFT", "55"},
    {"TMONLINE", "5"},
    {"VERSION", "2.10"},
    {"INFO", "Pelorand screen library, written by the Pelorand Team (Revision 10)"},
};

TEST(ExpandMacro, EveryMacroReadsItsField) {
    TestHost host;
    full_profile(host);
    // One host serves all rows, so a macro that changed the profile could show up in a later row.
    for (const MacroCase& c : TABLE_CASES) {
        EXPECT_EQ(expand(host, c.macro), c.printed) << "macro " << c.macro;
    }
    // Compared with the host's own member, not with a literal as in the table.
    EXPECT_EQ(expand(host, "SYSDIR"), host.sys_dir);
}

// Names, widths and alignments.
const MacroCase FORM_CASES[] = {
    {"name", "Anna Andersen"},
    {"NaMe", "Anna Andersen"},
    {"NAMES", "Anna Andersen"},  // a name beginning with a table name matches it
    {"NAM", "Unknown macro"},
    {"  LEVEL", "50"},
    {"LEVEL ", "50"},
    {"", "Unknown macro"},
    {"city:10", "Bergen    "},
    {"city:-10", "    Bergen"},
    {"city::10", "  Bergen  "},
    {"city::11", "  Bergen   "},  // the odd space goes to the right
    {"city::-11", "  Bergen   "},
    {"city:6", "Bergen"},
    {"name:3", "Anna Andersen"},
    {"name:-3", "Anna Andersen"},
    {"name::3", "Anna Andersen"},
    {"city:0", "Bergen"},
    {"city::0", "Bergen"},
    {"city:", "Bergen"},
    {"city:abc", "Bergen"},
    {"city: 8", "Bergen  "},
    {"city:8x", "Bergen  "},
    {"city:264", "Bergen  "},    // 264 mod 256 = 8
    {"city:256", "Bergen"},
    {"city:-264", "  Bergen"},
    {"name:200", std::string(43, ' ') + "Anna Andersen"},  // 200 is -56
    {"city:127", "Bergen" + std::string(121, ' ')},
    {"city:128", std::string(122, ' ') + "Bergen"},        // 128 is -128
    {"city:-128", std::string(122, ' ') + "Bergen"},
    {"xyz::21", "    Unknown macro    "},
    {"xyz:15", "Unknown macro  "},
    {"city:4:5", "Bergen"},       // the width is read after the first colon
    {"city::4:9", "Bergen"},
    {" city :-8", "  Bergen"},
    {"LEVEL:-5", "   50"},
    {"FLAGANSI:3", "+  "},
    {"BIRTHDATE::10", " 05-03-71 "},
    {"PASSWORD:-8", "  ******"},
};

// The rows pin how a width is read. It is kept as a signed 8-bit number: 200 becomes 200 - 256 =
// -56, which right-aligns the 13 characters behind 43 spaces. A width smaller than the value does
// not cut it, and for centred output the sign is ignored. Table names match in either case and by
// their beginning, which is why "NAMES" works and "NAM" does not.
TEST(ExpandMacro, NamesWidthsAndAlignments) {
    TestHost host;
    full_profile(host);
    for (const MacroCase& c : FORM_CASES) {
        EXPECT_EQ(expand(host, c.macro), c.printed) << "macro \"" << c.macro << "\"";
    }
}

TEST(ExpandMacro, CentredSystemName) {
    TestHost host;
    host.fixture_config();
    host.config.system_name().assign("Harbour BB");  // 10 characters
    host.install();
    // 60 - 10 = 50 spaces split evenly into 25 and 25. With 11 characters 49 remain, and the odd
    // one goes to the right: 24 and 25.
    EXPECT_EQ(expand(host, "bbsname::60"), std::string(25, ' ') + "Harbour BB" + std::string(25, ' '));
    host.config.system_name().assign("Harbour BBS");  // 11 characters
    EXPECT_EQ(expand(host, "bbsname::60"), std::string(24, ' ') + "Harbour BBS" + std::string(25, ' '));
}

// The text is cut at its first colon, in place.
TEST(ExpandMacro, CutsTheCallersTextAtTheColon) {
    TestHost host;
    // An array, because the text is written to: the colon is replaced by a terminator, which
    // leaves "city". Callers have to pass memory they can write and must not count on the width
    // still being there afterwards.
    char text[] = "city:-10";
    expand_macro(text);
    EXPECT_STREQ(text, "city");
}

// Padding is one host_putc per space; the value is one host_print of "%s".
TEST(ExpandMacro, PaddingAndValueCalls) {
    TestHost host;
    full_profile(host);
    // Drops whatever the setup recorded, so the comparison sees this one macro.
    host.trace.clear();
    char text[] = "city::9";
    expand_macro(text);
    // 9 - 6 = 3 spaces: one to the left and two to the right of the value.
    std::vector<std::string> expected = {"putc 32", "print \"Bergen\"", "putc 32", "putc 32"};
    EXPECT_EQ(host.trace, expected);
}

// Values are plain text: a "%" in a value is no format, markup is no markup.
TEST(ExpandMacro, ValuesArePlainText) {
    TestHost host;
    full_profile(host);
    // Used as a format string, this value would make the output read arguments that do not exist,
    // and "%n" below would even write through one. Passing it as the argument of "%s" prints it
    // byte for byte.
    host.user.city().assign("100% %s %d @31@ ^NAME^");
    EXPECT_EQ(expand(host, "CITY"), "100% %s %d @31@ ^NAME^");
    host.first_name = "%x%n";
    host.install();
    EXPECT_EQ(expand(host, "FIRSTNAME"), "%x%n");
}

TEST(ExpandMacro, SwitchesFollowTheirBits) {
    struct FlagCase {
        const char* macro;
        uint32_t bit;
    };
    const FlagCase flags[] = {
        {"FLAGANSI", 0x0002},   {"FLAGMOREPROMPT", 0x0004}, {"FLAGCLEARSCREEN", 0x0008},
        {"FLAGHOTKEYS", 0x0010}, {"FLAGFSED", 0x0040},      {"FLAGAVATAR", 0x2000},
        {"FLAGAVTPLUS", 0x4000},
    };
    TestHost host;
    host.fixture_user();
    host.install();
    for (const FlagCase& f : flags) {
        // First the bit alone is set in the lower half, with the whole upper half set as noise;
        // then all bits but this one. A macro that tested another of the lower bits would fail one
        // of the two.
        host.user.set_user_flags(0xFFFF0000u | f.bit);
        EXPECT_EQ(expand(host, f.macro), "+") << f.macro;
        host.user.set_user_flags(~f.bit);
        EXPECT_EQ(expand(host, f.macro), "-") << f.macro;
    }
    // This switch works the other way round: a set bit means "-" and a clear one "+".
    host.user.set_user_flags(0x0020);
    EXPECT_EQ(expand(host, "FLAGIBM"), "-");
    host.user.set_user_flags(~0x0020u);
    EXPECT_EQ(expand(host, "FLAGIBM"), "+");
}

// The password never shows: one mask character per character.
TEST(ExpandMacro, PasswordIsMasked) {
    TestHost host;
    host.fixture_user();
    host.fixture_config();
    host.install();
    host.config.set_mask_char('#');
    // The fixture's password has six characters. The mask replaces characters of the value only,
    // so the padding in the next case stays spaces.
    EXPECT_EQ(expand(host, "PASSWORD"), "######");
    EXPECT_EQ(expand(host, "PASSWORD:8"), "######  ");
    // With no configured mask the macro falls back to "*". The input field differs here: in
    // password mode with both masks 0 it shows the text.
    host.config.set_mask_char(0);
    EXPECT_EQ(expand(host, "PASSWORD"), "******");
    host.config.set_mask_char(0xFE);
    EXPECT_EQ(expand(host, "password"), std::string(6, '\xFE'));
    host.user.password().assign("");
    // An empty password gives no mask characters, just the three spaces of the width.
    EXPECT_EQ(expand(host, "PASSWORD:-3"), "   ");
    host.user.password().assign(std::string(19, 'p'));  // the longest the field holds
    EXPECT_EQ(expand(host, "PASSWORD"), std::string(19, '\xFE'));
}

TEST(ExpandMacro, LimitsOfTheCallersEntry) {
    TestHost host;
    host.fixture_user();  // level 50
    // The fixture user has level 50, the level of the middle entry, so taking simply the first or
    // last entry would print other values.
    LimitsEntry high, regular, low;
    high.set_level(100);
    high.set_time_limit(120);
    high.id().assign("Sysop");
    regular.set_level(50);
    regular.set_time_limit(60);
    // A negative limit has to come out as "-1" and not as a large unsigned number.
    regular.set_download_limit(-1);
    regular.id().assign("Regular");
    low.set_level(10);
    low.set_time_limit(30);
    low.id().assign("Guest");
    host.limits = {high, regular, low};
    host.install();
    EXPECT_EQ(expand(host, "TMLIMIT"), "60");
    EXPECT_EQ(expand(host, "DOWNLOADLIMIT"), "-1");
    EXPECT_EQ(expand(host, "ID:-9"), "  Regular");

    // A caller below every level has no entry: nothing past the table is
    // read, the limits are 0 and the id is empty, padded as usual.
    host.user.set_level(5);
    EXPECT_EQ(expand(host, "TMLIMIT:-3"), "  0");
    EXPECT_EQ(expand(host, "DOWNLOADLIMIT"), "0");
    EXPECT_EQ(expand(host, "ID:4"), "    ");

    // An id that fills its field to the end of the entry stops there.
    host.user.set_level(50);
    // Overwrites the id up to the last byte and leaves no terminator in it, so the end must come
    // from the size of the field: 20 characters.
    std::memset(host.limits[1].at(LimitsEntry::ID), 'R', LimitsEntry::SIZE - LimitsEntry::ID);
    host.limits[2].id().assign("Guest");
    EXPECT_EQ(expand(host, "ID"), std::string(20, 'R'));
}

TEST(ExpandMacro, EnvironmentVariables) {
    TestHost host;
    ::setenv("PELORAND_MACRO_TEST", "x%sy", 1);
    // The "%s" inside the value must come out as text, like the values of table macros.
    EXPECT_EQ(expand(host, "%PELORAND_MACRO_TEST"), "x%sy");
    EXPECT_EQ(expand(host, " %PELORAND_MACRO_TEST:-6"), "  x%sy");
    // Looked up as written: another case is another variable.
    EXPECT_EQ(expand(host, "%pelorand_macro_test"), "Unknown macro");
    ::unsetenv("PELORAND_MACRO_TEST");
    EXPECT_EQ(expand(host, "%PELORAND_MACRO_TEST"), "Unknown macro");
    // The message for an unknown macro is padded like a value: 15 - 13 = 2 spaces, one on each
    // side.
    EXPECT_EQ(expand(host, "%PELORAND_MACRO_TEST::15"), " Unknown macro ");
    // A long value is cut to 255 characters.
    ::setenv("PELORAND_MACRO_TEST", std::string(300, 'v').c_str(), 1);
    EXPECT_EQ(expand(host, "%PELORAND_MACRO_TEST"), std::string(255, 'v'));
    ::unsetenv("PELORAND_MACRO_TEST");
}

TEST(ExpandMacro, LongConfigurationTextIsCut) {
    TestHost host;
    // 400 characters are far more than the 255 that come out, the same limit as for a long
    // environment value.
    host.config.nodelist_dir().assign(std::string(400, 'n'));
    EXPECT_EQ(expand(host, "NLDIR"), std::string(255, 'n'));
}

TEST(ExpandMacro, HostVersion) {
    struct VersionCase {
        uint16_t version;
        const char* printed;
    };
    // The number is read as hex digits: the first, a dot, then at most two more. 0x1234 gives
    // "1.23" and loses its last digit, while 0x21 has one digit left for "2.1" and 0x3 none for
    // "3.". Letters come out small, as in "2.af".
    const VersionCase cases[] = {
        {0x210, "2.10"}, {0x200, "2.00"}, {0x2AF, "2.af"}, {0x1234, "1.23"},
        {0x21, "2.1"},   {0x3, "3."},     {0x0, "0."},
    };
    TestHost host;
    for (const VersionCase& c : cases) {
        host.host_version = c.version;
        // Needed in each round for the changed version to reach the macros.
        host.install();
        EXPECT_EQ(expand(host, "VERSION"), c.printed) << "version 0x" << std::hex << c.version;
    }
}

// The run's clock, in local time whatever the zone.
std::time_t local_time_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0. The -1 for tm_isdst below lets mktime
    // work out whether summer time applies, so converting back to local time gives the same wall
    // clock in any zone.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(ExpandMacro, ClockMacros) {
    TestHost host;
    host.clock_calls_per_second = 1'000'000;  // the clock stands still here
    host.clock_base = local_time_of(2001, 1, 5, 7, 4, 9);
    // Day, month and year with two digits each. The single-digit values of this date and time make
    // missing leading zeros show.
    EXPECT_EQ(expand(host, "DATE"), "05-01-01");
    EXPECT_EQ(expand(host, "TIME"), "07:04");
    EXPECT_EQ(expand(host, "FULLTIME"), "07:04:09");
    EXPECT_EQ(expand(host, "TIME:-7"), "  07:04");
    host.clock_base = local_time_of(2026, 12, 22, 23, 59, 58);
    EXPECT_EQ(expand(host, "DATE"), "22-12-26");
    EXPECT_EQ(expand(host, "FULLTIME"), "23:59:58");
    // local_now keeps the full year and counts months from 1, unlike struct tm; the two-digit year
    // appears only in the formatted date.
    LocalTime now = local_now();
    EXPECT_EQ(now.year, 2026);
    EXPECT_EQ(now.month, 12);
    EXPECT_EQ(now.day, 22);
    EXPECT_EQ(format_time(false), "23:59");
    EXPECT_EQ(format_date(), "22-12-26");
    // A leap day at midnight in a year that ends in 00: all-zero parts must still print two digits
    // each.
    host.clock_base = local_time_of(2000, 2, 29, 0, 0, 0);
    EXPECT_EQ(format_date(), "29-02-00");
    EXPECT_EQ(format_time(true), "00:00:00");
}

TEST(ExpandMacro, Helpers) {
    // The result starts at the first character that is not a space; the space at the end stays.
    EXPECT_STREQ(skip_blanks("   LEVEL "), "LEVEL ");
    EXPECT_STREQ(skip_blanks("\tLEVEL"), "\tLEVEL");  // only the space is a blank
    EXPECT_STREQ(skip_blanks(""), "");
    EXPECT_STREQ(flag_sign(0), "-");
    EXPECT_STREQ(flag_sign(1), "+");
    // Any bit counts, the highest included, so the flags must not be narrowed before the test.
    EXPECT_STREQ(flag_sign(0x80000000u), "+");
}

}  // namespace
