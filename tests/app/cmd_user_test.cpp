/*
 * Runs init and the user commands against a system directory of the test's own and checks the exit
 * status, the two output streams and what the files then hold. Status 0 means done, 1 a command
 * that was understood but refused or not carried out, and 2 a wrong command line. Most tests start
 * from a fixture whose init has made one user, Sy Sop, as record 1, so the first user a test adds
 * becomes record 2. Commands build on what the earlier ones left in the directory, so the order of
 * the steps within a test matters. Some tests also open the store or the node registry directly,
 * to set up or see what the commands do not offer.
 */
#include "app/cmd_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "system/system.h"
#include "tests/support/pty_session.h"
#include "tests/support/system_dir.h"

namespace {

// googletest builds a new fixture object for each test, so users and settings made in one test are
// not seen by the next.
struct SystemFixture : ::testing::Test, SystemDir {
    void SetUp() override {
        CommandResult r = init();
        // A fatal failure in SetUp keeps the test's body from running, so a failed init is
        // reported once and not as a row of later errors.
        ASSERT_EQ(r.status, 0) << r.err;
        // The cases below type short passwords; the minimum has its own test.
        set("min_password_length", "1");
    }
    // Every byte of every file of the system directory.
    bool any_file_contains(const std::string& needle) {
        // file_holding gives the name of a file with the text in it, or an empty string. The name
        // is reported here because the caller's EXPECT_FALSE could only say true or false.
        std::string holder = file_holding(sys, needle);
        if (!holder.empty()) ADD_FAILURE() << holder << " holds " << needle;
        return !holder.empty();
    }
};

}  // namespace

TEST_F(SystemFixture, InitMakesTheSystemAndRefusesToOverwriteIt) {
    for (const char* file : {"pelorand.toml", "users.db", "text/PELORAND.ANS", "text/PELORAND.ASC"}) {
        EXPECT_TRUE(std::filesystem::exists(sys + "/" + file)) << file;
    }
    // The second init names another sysop and another password, so had it overwritten anything,
    // the lookup of Sy Sop below would fail.
    CommandResult again = pel({"init", "--sysop", "Other", "--password-stdin"}, "pw\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("refusing to overwrite"), std::string::npos) << again.err;
    // The name was stored as Sy Sop and is asked for in small letters: lookups do not mind the
    // case.
    CommandResult show = pel({"user", "show", "sy sop", "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\"level\": 65535"), std::string::npos) << show.out;
    // The search covers the whole directory, so a password in clear would be found in the
    // configuration or a log as well as in users.db.
    EXPECT_FALSE(any_file_contains("Sysop-Secret7"));
}

// One user is added with settings and read back, then names, a level and a city at the edge of
// what is taken are tried. The later adds need the first to have worked, as one of them repeats
// its name.
TEST_F(SystemFixture, UserAddDefaultsAndSettings) {
    CommandResult add = pel({"user", "add", "Anna Berg", "--password-stdin", "--set", "city=K\u00f6ln",
                             "--set", "birth_date=5,3,71"},
                            "pw-anna\n");
    ASSERT_EQ(add.status, 0) << add.err;
    CommandResult show = pel({"user", "show", "ANNA BERG", "--json"});
    ASSERT_EQ(show.status, 0);
    // Record 1 is the sysop's, so Anna gets 2. Level 10 and flags 10 (0x2 and 0x8) are what a new
    // user has when the command line gives neither. The date goes in as day, month and two-digit
    // year and comes back as the same three numbers.
    for (const char* part : {"\"record_number\": 2", "\"level\": 10", "\"user_flags\": 10",
                             "\"city\": \"K\u00f6ln\"", "\"birth_date\": [5, 3, 71]"}) {
        EXPECT_NE(show.out.find(part), std::string::npos) << part << "\n" << show.out;
    }
    // A name that differs from Anna Berg only by case counts as taken.
    EXPECT_EQ(pel({"user", "add", "anna berg", "--password-stdin"}, "x\n").status, 1);
    // Blanks around a name are cut off before it is judged, so a name of three blanks is an empty
    // one, while Cora Blank below loses her outer blanks and keeps the inner one.
    EXPECT_EQ(pel({"user", "add", "   ", "--password-stdin"}, "x\n").status, 1);
    ASSERT_EQ(pel({"user", "add", "  Cora Blank  ", "--password-stdin"}, "x\n").status, 0);
    EXPECT_NE(pel({"user", "show", "cora blank", "--json"}).out.find("\"name\": \"Cora Blank\","),
              std::string::npos);
    // 70000 is above the highest level, 65535. An option's value out of range counts as a wrong
    // command line and gives 2, unlike the refused names above.
    EXPECT_EQ(pel({"user", "add", "Bert", "--password-stdin", "--level", "70000"}, "x\n").status, 2);
    // Texts are stored in CP437, which has ö but not U+4E16. The add is refused and the message
    // must name the field, as several may be set at once.
    CommandResult bad = pel({"user", "add", "Cora", "--password-stdin", "--set", "city=\u4e16"}, "x\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("city"), std::string::npos);
    CommandResult list = pel({"user", "list", "--json"});
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.out.front(), '[');
    EXPECT_NE(list.out.find("\"name\": \"Sy Sop\""), std::string::npos);
    EXPECT_NE(list.out.find("\"name\": \"Anna Berg\""), std::string::npos);
    EXPECT_EQ(list.out.find("pw-anna"), std::string::npos);
}

// The lengths tried are 0, 17, 13 and 12 characters. With the fixture's minimum of 1 the empty
// password is refused, 17 is too long, 13 is stored with a warning and 12 is stored without one.
TEST_F(SystemFixture, PasswordLengthRules) {
    EXPECT_EQ(pel({"user", "add", "A", "--password-stdin"}, "\n").status, 1);
    EXPECT_EQ(pel({"user", "add", "B", "--password-stdin"}, "12345678901234567\n").status, 1);
    CommandResult warn = pel({"user", "add", "C", "--password-stdin"}, "1234567890123\n");
    EXPECT_EQ(warn.status, 0) << warn.err;
    EXPECT_NE(warn.err.find("warning"), std::string::npos);
    // 12 is the longest password that brings no warning, so the error stream must be quite empty
    // here; one character more gives the warning above.
    CommandResult quiet = pel({"user", "add", "D", "--password-stdin"}, "123456789012\n");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(pel({"user", "passwd", "D", "--password-stdin"}, "x\n").status, 0);
    // The 17-digit password begins with these 13 digits, so this one search also finds a trace of
    // the refused one.
    EXPECT_FALSE(any_file_contains("1234567890123"));
}

TEST_F(SystemFixture, NewPasswordsTakeTheMinimumLength) {
    set("min_password_length", "6");
    // The rows run in order and depend on each other: the refused add must leave no Anna behind,
    // or the second add would fail as a duplicate, and the passwd rows need the Anna of the
    // second. five5 and short have 5 characters, one too few; six-66 has exactly 6.
    struct Case {
        std::vector<std::string> args;
        const char* password;
        int status;
    } cases[] = {
        {{"user", "add", "Anna", "--password-stdin"}, "five5", 1},
        {{"user", "add", "Anna", "--password-stdin"}, "six-66", 0},
        {{"user", "passwd", "Anna", "--password-stdin"}, "short", 1},
        {{"user", "passwd", "Anna", "--password-stdin"}, "longer-7", 0},
    };
    for (const Case& c : cases) {
        // With --password-stdin the password is a line of standard input, so the newline ends it
        // and does not count towards its length.
        CommandResult r = pel(c.args, std::string(c.password) + "\n");
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.password << ": " << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("a password needs at least 6 characters"), std::string::npos)
                << r.err;
        }
    }
    // This asks the store itself, which shows that the last passwd took effect and was not merely
    // reported as done.
    EXPECT_TRUE(open().store->check_password("anna", "longer-7"));
    // A password stored before the rule keeps working: it is checked, not
    // set.
    set("min_password_length", "16");
    EXPECT_TRUE(open().store->check_password("anna", "longer-7"));

    // init has no file yet: the default of the file it writes.
    SystemDir fresh;
    CommandResult short_init = fresh.init(kSysop, "five5");
    EXPECT_EQ(short_init.status, 1);
    EXPECT_NE(short_init.err.find("a password needs at least 6 characters"), std::string::npos)
        << short_init.err;
    // The same directory is used again after the refusal, so the refused init must not leave files
    // that would make this one stop at an existing system.
    EXPECT_EQ(fresh.init(kSysop, "six-66").status, 0);
}

// Two things are protected: the name callers type to register, and the last user at the sysop's
// level. The second half passes that level back and forth between two users, so each step relies
// on who held it before.
TEST_F(SystemFixture, TheNameNewAndTheLastSysopAreKept) {
    // Case and outer blanks are disregarded before the comparison, so all three spellings are the
    // kept name.
    for (const char* name : {"new", "NEW", " New "}) {
        CommandResult r = pel({"user", "add", name, "--password-stdin"}, "pw-new\n");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("is kept for registering at the login"), std::string::npos) << r.err;
    }
    ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin"}, "pw\n").status, 0);
    EXPECT_EQ(pel({"user", "set", "anna", "name=New"}).status, 1) << "nor by a rename";
    // The whole name is compared, not its beginning: Newton is allowed. The steps below find Anna
    // under this name.
    EXPECT_EQ(pel({"user", "set", "anna", "name=Newton"}).status, 0);

    // The only user at level 65535 is the init's sysop.
    struct Case {
        std::vector<std::string> args;
        const char* refusal;
    } refused[] = {
        {{"user", "delete", "sy sop", "--yes"}, "only user at the sysop's level 65535; delete it"},
        {{"user", "set", "sy sop", "level=100"}, "only user at the sysop's level 65535; lower it"},
    };
    // Neither refusal may change the record, as the next steps still need Sy Sop at level 65535.
    // The delete has --yes, so it is the rule and not the unanswered question that stops it.
    for (const Case& c : refused) {
        CommandResult r = pel(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    }
    EXPECT_EQ(pel({"user", "set", "sy sop", "city=Bonn", "level=65535"}).status, 0)
        << "other fields, and the same level, are no lowering";
    // With a second sysop either may go; and --force lets the last go too.
    ASSERT_EQ(pel({"user", "set", "newton", "level=65535"}).status, 0);
    // Newton was raised just before, so Sy Sop can step down; that leaves Newton as the last one
    // and the delete on the next line is refused.
    EXPECT_EQ(pel({"user", "set", "sy sop", "level=100"}).status, 0);
    EXPECT_EQ(pel({"user", "delete", "newton", "--yes"}).status, 1) << "now the last one";
    // After this no user holds level 65535. Raising Sy Sop again on the next line works all the
    // same, as the rule guards only against losing the last one.
    EXPECT_EQ(pel({"user", "set", "newton", "level=10", "--force"}).status, 0);
    ASSERT_EQ(pel({"user", "set", "sy sop", "level=65535"}).status, 0);
    // The two switches do different work: --yes answers the question and --force lifts the rule
    // about the last sysop.
    EXPECT_EQ(pel({"user", "delete", "sy sop", "--yes", "--force"}).status, 0);
    EXPECT_EQ(pel({"user", "show", "sy sop"}).status, 1);
}

TEST_F(SystemFixture, SetShowDelete) {
    ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin"}, "pw\n").status, 0);
    // Several fields can be set in one command, and the flags can be given in hexadecimal; show
    // prints them padded to eight hexadecimal digits.
    EXPECT_EQ(pel({"user", "set", "anna", "city=Bonn", "user_flags=0x6002", "level=99"}).status, 0);
    CommandResult show = pel({"user", "show", "Anna"});
    EXPECT_NE(show.out.find("Bonn"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("0x00006002"), std::string::npos) << show.out;
    // The number has 16 digits, one more than the field holds. It is refused with the limit named,
    // not cut short.
    CommandResult tooLong = pel({"user", "set", "anna", "fax_phone=1234567890123456"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("fax_phone: at most 15 characters"), std::string::npos);
    EXPECT_EQ(pel({"user", "set", "nobody", "city=x"}).status, 1);
    // The delete has to be confirmed. Without a terminal there is nobody to ask, and that counts
    // as a no.
    EXPECT_EQ(pel({"user", "delete", "anna"}).status, 1) << "no terminal and no --yes";
    EXPECT_EQ(pel({"user", "delete", "anna", "--yes"}).status, 0);
    EXPECT_EQ(pel({"user", "show", "anna"}).status, 1);
    // The first Anna was record 2 and is deleted. The second gets 3, so a number noted down
    // earlier cannot come to mean another user.
    ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin"}, "pw\n").status, 0);
    EXPECT_NE(pel({"user", "show", "anna", "--json"}).out.find("\"record_number\": 3"),
              std::string::npos)
        << "numbers are never given again";
}

TEST_F(SystemFixture, BadConfigurationIsRefusedWithFileLineAndKey) {
    // Each case breaks a new copy of this text, so there is one fault in the file at a time and
    // the line numbers are counted in the unbroken file.
    std::string config = read_file(sys + "/pelorand.toml");
    struct Case {
        const char* from;
        const char* to;
        const char* key;
    };
    const Case cases[] = {
        {"nodes = 8\n", "nodes = 8\nsounds = 1\n", "system.sounds: unknown key"},
        {"date_order = \"month-first\"", "date_order = \"yesterday\"", "system.date_order: must be"},
        // Too long for the host's field only once the record is filled.
        {"text = \"text\"", "text = \"texts/for/the/callers/of/this/board/in/a/directory/far/down/here\"",
         "paths.text: is longer than"},
    };
    for (const Case& c : cases) {
        size_t at = config.find(c.from);
        ASSERT_NE(at, std::string::npos);
        std::string broken = config;
        broken.replace(at, std::string(c.from).size(), c.to);
        write_file(sys + "/pelorand.toml", broken);
        int line = 1 + int(std::count(config.begin(), config.begin() + long(at), '\n'));
        if (std::string(c.to).find("sounds") != std::string::npos) ++line;
        CommandResult r = pel({"user", "list"});
        EXPECT_EQ(r.status, 1);
        // File, line and key are joined by colons, with the key written after its table's name, as
        // in system.date_order.
        std::string where = sys + "/pelorand.toml:" + std::to_string(line) + ": " + c.key;
        EXPECT_NE(r.err.find(where), std::string::npos) << where << "\n" << r.err;
    }
}

// An unknown subcommand and a missing name are wrong command lines. Asking for help is a success,
// also after a subcommand whose own arguments are missing.
TEST_F(SystemFixture, UsageErrorsExitTwoAndHelpZero) {
    EXPECT_EQ(pel({"user", "frobnicate"}).status, 2);
    EXPECT_EQ(pel({"user", "show"}).status, 2);
    EXPECT_EQ(pel({"--help"}).status, 0);
    EXPECT_EQ(pel({"user", "add", "--help"}).status, 0);
}

// The questions are asked at a terminal, so the program runs on a pseudo-terminal here and init is
// given no name or password on its command line.
TEST(InitOnATerminal, AsksForTheSysopAndThePasswordTwice) {
    TempDir dir;
    std::string sys = dir / "sys";
    PtySession pty({PELORAND_BINARY, "--system", sys, "init"});
    // Each answer is held back until its prompt has come, so that the password is not typed ahead
    // while the terminal may still echo.
    ASSERT_TRUE(pty.wait_for("Sysop's name: ")) << pty.output();
    pty.send("Sy Sop\r");
    ASSERT_TRUE(pty.wait_for("Password: "));
    pty.send("Geheim-42\r");
    ASSERT_TRUE(pty.wait_for("Password again: "));
    pty.send("Geheim-42\r");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.output();
    // The output holds what the terminal showed, echoed keys included, so a password shown while
    // it was typed would be found here.
    EXPECT_EQ(pty.output().find("Geheim-42"), std::string::npos) << "no echo";
    EXPECT_EQ(run_pelorand({"--system", sys, "user", "show", "sy sop"}).status, 0);

    // The only sysop: --force, and still the question.
    PtySession ask({PELORAND_BINARY, "--system", sys, "user", "delete", "sy sop", "--force"});
    ASSERT_TRUE(ask.wait_for("[y/N] ")) << ask.output();
    ask.send("n\r");
    // Saying no ends with 1 and not 0, so a script can tell that nothing was deleted.
    EXPECT_EQ(ask.wait_exit(), 1);
    EXPECT_EQ(run_pelorand({"--system", sys, "user", "show", "sy sop"}).status, 0) << "kept";

    PtySession differ({PELORAND_BINARY, "--system", sys, "user", "add", "Bert"});
    ASSERT_TRUE(differ.wait_for("Password: "));
    // The two entries have 3 characters each, below the default minimum of 6, and yet the second
    // prompt comes and the difference is what gets reported.
    differ.send("one\r");
    ASSERT_TRUE(differ.wait_for("Password again: "));
    differ.send("two\r");
    EXPECT_EQ(differ.wait_exit(), 1);
    EXPECT_NE(differ.output().find("the passwords differ"), std::string::npos) << differ.output();
}

// What a service's first start runs: the system made once, with a sysop
// whose password nobody knows until the sysop gives one; every later start
// leaves it alone.
TEST(InitForAService, IfMissingWithoutPassword) {
    TempDir dir;
    std::string sys = dir / "sys";
    std::vector<std::string> init = {"--system", sys, "init", "--if-missing", "--sysop", "Sysop",
                                     "--no-password"};
    CommandResult first = run_pelorand(init);
    ASSERT_EQ(first.status, 0) << first.err;
    // Nobody knows a password for the new sysop, so the output has to name the command that sets
    // one.
    EXPECT_NE(first.out.find("user passwd Sysop"), std::string::npos) << first.out;
    std::string store = read_file(sys + "/users.db");
    std::string config = read_file(sys + "/pelorand.toml");
    CommandResult again = run_pelorand(init);
    EXPECT_EQ(again.status, 0) << again.err;
    // A repeated start says nothing and succeeds, and both files are then compared byte for byte
    // with the copies taken after the first start.
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(read_file(sys + "/users.db"), store);
    EXPECT_EQ(read_file(sys + "/pelorand.toml"), config);
    // Without --if-missing an existing system is still refused.
    EXPECT_EQ(run_pelorand({"--system", sys, "init", "--sysop", "Sysop", "--no-password"}).status,
              1);
    // The two password options contradict each other, which is a wrong command line. The directory
    // is a new one, so an existing system cannot be the cause of the failure.
    EXPECT_EQ(run_pelorand({"--system", dir / "other", "init", "--sysop", "S", "--no-password",
                            "--password-stdin"}, "pw\n").status,
              2);
    EXPECT_EQ(run_pelorand({"--system", sys, "user", "passwd", "sysop", "--password-stdin"},
                           "Sysop-Secret7\n").status,
              0);
}

namespace {

// A user on line as a node process holds it: the node's claim in the
// registry, kept for as long as the object lives.
struct OnLine {
    // Members are destroyed in reverse order, so the claim goes before the registry it was taken
    // from. Keep the registry declared first.
    std::unique_ptr<NodeRegistry> registry;
    std::unique_ptr<NodeClaim> claim;
    // The name is given in CP437, as the user's record has it, and not in the UTF-8 of the command
    // line.
    OnLine(const std::string& sys, const std::string& name_cp437) {
        registry = open_node_registry(sys, load_config(sys));
        claim = registry->take();
        // A constructor cannot use the ASSERT macros, as they return from the function, so the
        // failure is added by hand and the test goes on.
        if (!claim || !claim->set_user(name_cp437)) ADD_FAILURE() << "cannot go on line";
    }
};

}  // namespace

TEST_F(SystemFixture, RenameIsUniqueWithoutCaseAndRefusedOnLine) {
    ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin"}, "pw-anna\n").status, 0);
    ASSERT_EQ(pel({"user", "add", "Bert", "--password-stdin"}, "pw-bert\n").status, 0);
    CommandResult renamed = pel({"user", "set", "anna", "name=  Anna M\u00fcller "});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(pel({"user", "show", "anna"}).status, 1) << "the old name is gone";
    // Ignoring case goes beyond ASCII: Ü finds the ü of the new name. The record number below is
    // still 2, so a rename keeps the record.
    CommandResult show = pel({"user", "show", "ANNA M\u00dcLLER", "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\"record_number\": 2, \"name\": \"Anna M\u00fcller\","),
              std::string::npos)
        << show.out;
    EXPECT_NE(read_file(sys + "/pelorand.log").find("User Anna renamed to Anna M\u00fcller"),
              std::string::npos);

    // Each row is a rename to be refused. The message quotes the name as typed, BERT, and not as
    // stored, Bert; the last row is empty once its blank is cut off.
    struct Clash {
        const char* name;
        const char* message;
    };
    for (const Clash& c : {Clash{"name=BERT", "a user named \"BERT\" exists already"},
                           Clash{"name=sy sop", "a user named \"sy sop\" exists already"},
                           Clash{"name= ", "name: a user needs a name"}}) {
        CommandResult r = pel({"user", "set", "anna m\u00fcller", c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // After the refusals both users must still be found under the names they had.
    EXPECT_EQ(pel({"user", "show", "bert"}).status, 0);
    EXPECT_EQ(pel({"user", "show", "anna m\u00fcller"}).status, 0);
    // The name is an argument of its own when adding, so setting it a second time as a field is
    // refused.
    EXPECT_EQ(pel({"user", "add", "Cora", "--password-stdin", "--set", "name=Dora"}, "pw\n").status,
              1);

    {
        // The claim lasts until the end of this block. The same rename is refused inside it and
        // succeeds right after, which shows that being on line was the only obstacle.
        OnLine bert(sys, "Bert");
        CommandResult r = pel({"user", "set", "bert", "name=Bertram"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\"bert\" is on line at node 1"), std::string::npos) << r.err;
    }
    EXPECT_EQ(pel({"user", "set", "bert", "name=Bertram"}).status, 0) << "after the call";
    EXPECT_EQ(pel({"user", "show", "bertram"}).status, 0);
}

TEST_F(SystemFixture, SwitchesByNameTodaysMinutesAndExpiry) {
    ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin", "--set", "hidden=yes"}, "pw\n").status,
              0);
    CommandResult set = pel({"user", "set", "anna", "ibm_graphics=no", "avatar=Yes", "ansi=no",
                             "minutes_used_today=25", "expiration_date=2027-06-30"});
    ASSERT_EQ(set.status, 0) << set.err;
    // 0x2 and 0x8 at the start; ANSI off, "no IBM" (0x20), hidden, Avatar on.
    CommandResult json = pel({"user", "show", "anna", "--json"});
    // 10280 is 0x2828. Of the starting 0xA the 0x8 is left, as ansi=no took the 0x2; 0x20 is set
    // because that bit means no IBM graphics; 0x800 and 0x2000 come from hidden and avatar.
    for (const char* part : {"\"user_flags\": 10280,", "\"minutes_used_today\": 25,",
                             "\"expiration_date\": [30, 6, 27]"}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    }
    CommandResult show = pel({"user", "show", "anna"});
    // The listing gives the switches by their meaning, so ibm_graphics reads no although its bit
    // is set.
    for (const char* line : {"  ansi                 no\n", "  ibm_graphics         no\n",
                             "  hidden               yes\n", "  avatar               yes\n",
                             "expiration_date        2027-06-30\n", "minutes_used_today     25\n"}) {
        EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
    }
    ASSERT_EQ(pel({"user", "set", "anna", "minutes_used_today=0", "expiration_date="}).status, 0);
    // An empty value clears the date: the JSON then has three zeros and the listing a dash.
    json = pel({"user", "show", "anna", "--json"});
    EXPECT_NE(json.out.find("\"minutes_used_today\": 0,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"expiration_date\": [0, 0, 0]"), std::string::npos) << json.out;
    EXPECT_NE(pel({"user", "show", "anna"}).out.find("expiration_date        -\n"),
              std::string::npos);
    CommandResult bad = pel({"user", "set", "anna", "hidden=maybe"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("hidden: must be yes or no"), std::string::npos) << bad.err;
}

// People read ISO dates; the JSON keeps its [day, month, year].
TEST_F(SystemFixture, DatesAreIsoForPeople) {
    ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin", "--set", "birth_date=1971-03-05"},
                  "pw\n")
                  .status,
              0);
    ASSERT_EQ(pel({"user", "add", "Bert", "--password-stdin", "--set", "birth_date=5,3,71"}, "pw\n")
                  .status,
              0);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The expected day is taken in local time, the same as first_login is shown in.
    localtime_r(&now, &tm);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    // Anna's birthday was given as an ISO date and Bert's as day, month, year. Both must end as
    // the same record, so one set of checks serves for the two. Neither has called yet, hence the
    // dash for last_date.
    for (const char* name : {"anna", "bert"}) {
        CommandResult show = pel({"user", "show", name});
        EXPECT_NE(show.out.find("birth_date             1971-03-05\n"), std::string::npos)
            << show.out;
        EXPECT_NE(show.out.find("first_login            " + std::string(today) + "\n"),
                  std::string::npos)
            << show.out;
        EXPECT_NE(show.out.find("last_date              -\n"), std::string::npos) << show.out;
        EXPECT_NE(pel({"user", "show", name, "--json"}).out.find("\"birth_date\": [5, 3, 71]"),
                  std::string::npos);
    }
}

TEST_F(SystemFixture, ListShowsLastCallAndWhoIsOnLine) {
    ASSERT_EQ(pel({"user", "add", "J\u00fcrgen", "--password-stdin"}, "pw\n").status, 0);
    {
        // A call at 2026-12-22 09:05 as the record keeps it.
        auto store = open_user_store(sys, load_config(sys));
        // \x81 is ü in CP437. The escape ends there because r is no hexadecimal digit; a letter
        // from a to f would be taken into it.
        UserRecord j = *store->find("J\x81rgen");
        // The year is kept in two digits: 26 is listed as 2026.
        j.set_last_date({22, 12, 26});
        j.set_last_time({9, 5, 0});
        store->save(j);
    }
    // The claim has the name in capitals and the record does not, so the list has to match the two
    // without regard to case.
    OnLine jurgen(sys, "J\x81RGEN");
    CommandResult list = pel({"user", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The columns are padded by characters and not by bytes: ü takes two bytes in UTF-8, yet
    // Jürgen's six letters, 33 blanks and the two digits of the level fill 41 columns.
    EXPECT_EQ(list.out,
              "number  name                                level  last call         on line\n"
              "     1  Sy Sop                              65535  -\n"
              "     2  J\u00fcrgen" + std::string(33, ' ') + "10  2026-12-22 09:05  node 1\n");
    CommandResult json = pel({"user", "list", "--json"});
    EXPECT_EQ(json.out.find("node"), std::string::npos) << "the JSON keeps its shape";
}
