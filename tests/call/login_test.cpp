// The login over a scripted line: what the caller sees and types, and what
// the log and the store get.  The same login serves every line; the
// dialogues of the console and of telnet side by side are in call_test.cpp.
#include "call/login.h"

#include <gtest/gtest.h>

#include "system/node_registry.h"
#include "system/user_store.h"
#include "system/user_fields.h"
#include "tests/call/call_fixture.h"

namespace {

// What a call sends before its first question, for the tests that compare the whole dialogue. Node
// 1 is the first free one, so it holds while no other claim is open.
constexpr const char* WELCOME = "\r\nWelcome to Pelorand BBS, node 1.\r\n\r\n";

}  // namespace

TEST(Login, NameThenMaskedPassword) {
    TestSystem s;
    // Name and password arrive in pieces, as packets may cut them anywhere. The LF after the
    // name's CR belongs to the same Enter; taken as a second one it would give an empty password.
    ScriptedLine line({see("Name: "), type("anna b"), type("erg\r\n"),
                       see("Password: "), type("Tul"), type("pe7\r"),
                       see("******\r\n")},
                      &s.clock, TELNET_WINDOW);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    // The name is echoed as typed, while the log below has it as the record spells it.
    EXPECT_EQ(line.dialogue(), std::string(WELCOME) + "Name: anna berg\r\nPassword: ******\r\n");
    std::string log = all_of(s.log_lines());
    // The 100x30 comes from the window size that TELNET_WINDOW passes to the line.
    EXPECT_NE(log.find("node 1  Login Anna Berg from 127.0.0.1 (no ANSI, UTF-8, XTERM-TEST 100x30)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Tulpe7"), std::string::npos) << log;
    // The script ends right after the password, so the call is counted even when the caller drops
    // the line straight after the login.
    EXPECT_EQ(s.system->store->find("anna berg")->num_calls(), 1u);
}

TEST(Login, PresetNameAsksOnlyThePassword) {
    TestSystem s;
    s.system->config_record.set_mask_char(0xFA);  // the middle dot
    // A lone LF ends the field just as CR does.
    ScriptedLine line({see("Password: "), type("Tulpe7\n"), see("\r\n")}, &s.clock);
    s.call(line, console_options("ANNA BERG"));
    ASSERT_TRUE(line.done()) << line.report();
    // One mask character for each of the six typed. The byte 0xFA of code page 437 goes out to
    // this UTF-8 line as U+00B7.
    EXPECT_EQ(line.dialogue(),
              std::string(WELCOME) + "Password: \u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\r\n");
    EXPECT_NE(all_of(s.log_lines()).find("Login Anna Berg from console"), std::string::npos);
}

TEST(Login, ThreeWrongPasswordsEndTheLogin) {
    TestSystem s;
    ScriptedLine line({see("Password: "), type("one\r"),
                       see("Password: "), type("two\r"),
                       see("Password: "), type("three\r"),
                       see("Three wrong tries. Goodbye!\r\n"), stay()},
                      &s.clock);
    // With the name preset, a wrong password leads back to the password prompt and not to a name
    // prompt.
    CallResult r = s.call(line, console_options("Anna Berg"));
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed);
    EXPECT_EQ(count(line.seen(), "Password: "), 3u) << "no fourth try";
    // The pause follows the third wrong try as well, before the goodbye.
    EXPECT_EQ(count(line.seen(), "Wrong name or password.\r\n[pause 2000 ms]"), 3u) << line.seen();
    std::string log = all_of(s.log_lines());
    // The account is named, so that guesses at one user show; nothing typed is.
    EXPECT_NE(log.find("Failed login from console for \"Anna Berg\" (try 3 of 3)"),
              std::string::npos)
        << log;
    // These are plain substring searches, so a log message that merely contains the letters "one",
    // as "done" does, would fail here too.
    for (const char* secret : {"one", "two", "three"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    EXPECT_EQ(s.system->store->find("anna berg")->num_calls(), 0u);
}

TEST(Login, UnknownNameIsNeverLogged) {
    TestSystem s;
    // People type their password at the name prompt by mistake, so a name the store does not know
    // may be a secret. The password is asked for all the same, and then refused in the words used
    // for a known name.
    ScriptedLine line({see("Name: "), type("Tulpe7 Typed As Name\r"), see("Password: "), type("x\r"),
                       see("Name: "), type("Nobody\r"), see("Password: "), type("Tulpe7\r"),
                       see("Name: ")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    std::string log = all_of(s.log_lines());
    // Both tries are logged with the address, so leaving out the name does not hide the failure.
    EXPECT_EQ(count(log, "Failed login from 127.0.0.1"), 2u) << log;
    for (const char* typed : {"Tulpe7", "Nobody", "Typed"}) {
        EXPECT_EQ(log.find(typed), std::string::npos) << typed << " in\n" << log;
    }
}

TEST(Login, BlankNamesCostNoTry) {
    TestSystem s;
    // Neither an empty name nor one of blanks reaches the password prompt, and the search at the
    // end shows that no failure is logged for them.
    ScriptedLine line({see("Name: "), type("\r"), see("Name: "), type("   \r"), see("Name: ")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    // The three blanks are echoed like other characters; the name is judged only at Enter.
    EXPECT_EQ(line.dialogue(), std::string(WELCOME) + "Name: \r\nName:    \r\nName: ");
    EXPECT_EQ(all_of(s.log_lines()).find("Failed"), std::string::npos);
}

TEST(Login, EditingKeysAndTerminalSequences) {
    // Backspace as BS and DEL, an arrow key passed over, UTF-8 into code
    // page 437.
    TestSystem s;
    // DEL takes back the x of "Annx", ESC[D is swallowed whole, and BS takes back the x of "Bx",
    // which leaves "Anna Berg". In the password the q is taken back, so the echo is five stars,
    // one rubbed out, and two more for "e7".
    ScriptedLine line({see("Name: "), type("Annx\x7f"), type("a\x1b[D Bx\berg\r"),
                       see("Password: "), type("Tulpq\b"), type("e7\r"),
                       see("*****\b \b**\r\n")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_NE(all_of(s.log_lines()).find("Login Anna Berg"), std::string::npos) << line.seen();
    // Each rub-out is sent as backspace, blank, backspace; the arrow key leaves no trace in the
    // echo.
    EXPECT_NE(line.seen().find("Name: Annx\b \ba Bx\b \berg\r\n"), std::string::npos)
        << line.seen();

    UserRecord jurgen;
    // 0x81 is the u umlaut in code page 437, the form in which the store holds names.
    jurgen.name().assign("J\x81rgen");
    s.system->store->add(jurgen, "pw", 0);
    // The two bytes of the umlaut come in separate pieces, so the decoder has to keep the first
    // until the second arrives. The echo and the log have it in UTF-8 again.
    ScriptedLine utf8({see("Name: "), type("J\xc3"), type("\xbcrgen\r"),  // the umlaut split
                       see("Password: "), type("pw\r"), see("**\r\n")},
                      &s.clock);
    s.call(utf8, telnet_options());
    ASSERT_TRUE(utf8.done()) << utf8.report();
    EXPECT_NE(utf8.seen().find("Name: J\xc3\xbcrgen\r\n"), std::string::npos) << utf8.seen();
    EXPECT_NE(all_of(s.log_lines()).find("Login J\xc3\xbcrgen from"), std::string::npos);
}

TEST(Login, FieldsStopAtTheirLength) {
    TestSystem s;
    std::string long_name(50, 'n');
    // Keys beyond the field's length are dropped without an echo, and Enter still ends the field:
    // of 50 letters NAME_SIZE - 1 are echoed, of 20 password characters 16.
    ScriptedLine line({see("Name: "), type(long_name + "\r"),
                       see("Password: "), type("12345678901234567890\r"),
                       see("Wrong name or password.")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_NE(line.seen().find("Name: " + std::string(UserRecord::NAME_SIZE - 1, 'n') + "\r\n"),
              std::string::npos)
        << line.seen();
    EXPECT_NE(line.seen().find("Password: " + std::string(16, '*') + "\r\n"), std::string::npos)
        << line.seen();
}

TEST(Login, TypedAheadAndSplitLineEndsCostNoTry) {
    // A CR whose LF comes with the next packet; name and password in one.
    TestSystem s;
    // The LF that opens the second piece belongs to the CR before it, so the password is "wrong"
    // and not an empty one followed by "wro". The next name and password come in one piece before
    // their prompts, and have to survive the pause after the wrong try.
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), type("\nwro"), type("ng\r"),
                       type("Anna Berg\rTulpe7\r\n"),
                       see("Wrong name or password."), see("Password: ******\r\n")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    // An LF taken as an Enter of its own would show here as a third prompt.
    EXPECT_EQ(count(line.seen(), "Name: "), 2u) << line.seen();
    EXPECT_EQ(count(line.seen(), "Password: "), 2u) << "one wrong try, no empty one";
    std::string log = all_of(s.log_lines());
    EXPECT_EQ(count(log, "Failed login"), 1u) << log;
    EXPECT_NE(log.find("Login Anna Berg"), std::string::npos) << log;
}

TEST(Login, DroppedLine) {
    TestSystem s;
    // The script ends in the middle of the name, which drops the line.
    ScriptedLine line({see("Name: "), type("Anna")}, &s.clock);
    CallResult r = s.call(line, telnet_options());
    EXPECT_EQ(r.outcome, CallResult::Outcome::LineDropped);
    // Compared with the whole log: a single line, without the part of the name already typed.
    EXPECT_EQ(s.log_lines(),
              std::vector<std::string>{"node 1  Line dropped during the login from 127.0.0.1"});
}

TEST(Login, FailuresPerAddress) {
    TestSystem s;
    // Below the three tries of a login, so the limit for the address ends the call after the
    // second wrong password.
    s.set("failures_per_minute", "2");
    // Two different names, one of them unknown: the failures add up by address, whoever is being
    // tried.
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("guess-one\r"),
                       see("Name: "), type("Nobody Known\r"), see("Password: "), type("guess-two\r"),
                       see("Wrong name or password.\r\n[pause 2000 ms]"
                           "Too many failed logins from your address. Please try again in a minute.\r\n"),
                       stay()},
                      &s.clock);
    CallResult r = s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed);
    // The next call from there is turned away at once, one from elsewhere is not.
    ScriptedLine again({see("Too many failed logins from your address."), stay()}, &s.clock);
    s.call(again, telnet_options());
    EXPECT_TRUE(again.done()) << again.report();
    ScriptedLine console({see("Name: ")}, &s.clock);
    s.call(console, console_options());
    EXPECT_TRUE(console.done()) << console.report();
    EXPECT_EQ(console.seen().find("Too many"), std::string::npos);
    std::vector<std::string> log = s.log_lines();
    // One refusal ends the first call, the other meets the second call before its name prompt.
    EXPECT_EQ(count(all_of(log), "Login refused for 127.0.0.1: too many failed logins"), 2u)
        << joined(log);
}

TEST(Login, NewUserRegisters) {
    TestSystem s;
    // Decides what an unknown name leads to: the question whether to register, or, without it, a
    // password prompt that cannot succeed.
    s.system->config.allow_new_users = true;
    // The question takes a single key without Enter and passes over others, here the x. Two
    // passwords that differ lead back to the first of the two prompts, not to the name.
    ScriptedLine line({see("Name: "), type("Nina Neu\r"),
                       see("Register as a new user (Y/N)? "), type("x"), type("y"),
                       see("Y\r\nChoose a password: "), type("nina-1\r"),
                       see("The password again: "), type("nina-2\r"),
                       see("The two passwords differ.\r\nChoose a password: "), type("nina-1\r"),
                       see("The password again: "), type("nina-1\r"),
                       see("******\r\n")},
                      &s.clock, TELNET_WINDOW);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    std::optional<UserRecord> nina = s.system->store->find("nina neu");
    ASSERT_TRUE(nina);
    // A new record takes its screen size from the window that the line reported, 100 by 30.
    EXPECT_EQ(nina->screen_width(), 100);
    EXPECT_EQ(nina->screen_length(), 30);
    EXPECT_EQ(nina->level(), s.system->config.new_user_level);
    EXPECT_NE(nina->user_flags() & UF_ANSI, 0u);
    EXPECT_TRUE(s.system->store->check_password("nina neu", "nina-1"));
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("New user Nina Neu from 127.0.0.1"), std::string::npos) << log;
    // The common start of both typed passwords; the name does not match it, as it has a capital N.
    EXPECT_EQ(log.find("nina-"), std::string::npos) << log;
    // The editor opens at once, before any menu.
    EXPECT_NE(log.find("Starting Pelorand"), std::string::npos) << log;
}

TEST(Login, NoRegistrationAsksTheNameAgain) {
    TestSystem s;
    s.system->config.allow_new_users = true;
    // Saying no leads back to the name prompt, and the call goes on.
    ScriptedLine line({see("Name: "), type("Nina Neu\r"), see("(Y/N)? "), type("n"),
                       see("N\r\nName: ")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_FALSE(s.system->store->find("nina neu"));
}

// A line that let the caller in itself (SSH) gets the login's node claim,
// refusal and log lines, and no question.
TEST(Login, ALineThatLetTheCallerInIsAskedNothing) {
    TestSystem s;
    // Holds a copy of the record and the password as the line checked it. The options only point
    // to it, so it must outlive the call.
    LineLogin in{LineLogin::Kind::User, *s.system->store->find("anna berg"), "Tulpe7"};
    CallOptions options = telnet_options();
    options.line_login = &in;
    // The first thing waited for is the menu; the two searches below make sure that no prompt came
    // before it.
    ScriptedLine line({see("Your choice: "), type("G"), see("Goodbye!")}, &s.clock);
    s.call(line, options);
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(line.seen().find("Name: "), std::string::npos) << line.seen();
    EXPECT_EQ(line.seen().find("Password: "), std::string::npos) << line.seen();
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("node 1  Login Anna Berg from 127.0.0.1"), std::string::npos) << log;
    // Counted like a login that was typed.
    EXPECT_EQ(s.system->store->find("anna berg")->num_calls(), 1u);

    // On line elsewhere: refused with that node, inside the line.
    std::unique_ptr<NodeClaim> elsewhere = s.system->nodes->take();
    ASSERT_TRUE(elsewhere->set_user("Anna Berg"));
    LineLogin again{LineLogin::Kind::User, *s.system->store->find("anna berg"), ""};
    options.line_login = &again;
    ScriptedLine refused({see("You are on line on node 1 already. Goodbye!\r\n"), stay()},
                         &s.clock);
    // The line's own check of the user does not get round the rule of one node per user.
    CallResult r = s.call(refused, options);
    ASSERT_TRUE(refused.done()) << refused.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed);
    EXPECT_NE(all_of(s.log_lines()).find("Login of Anna Berg from 127.0.0.1 refused: on line on node 1"),
              std::string::npos);
}

TEST(Login, NewAsksForTheNameToRegisterUnder) {
    TestSystem s;
    s.system->config.allow_new_users = true;
    // Exactly the length of "neu-1", so the limit itself is still accepted.
    s.system->config.min_password_length = 5;
    struct Case {
        const char* how;
        bool by_line;  // the line's own `new` (SSH), or "new" typed at the name prompt
    } cases[] = {{"by the line", true}, {"typed", false}};
    for (const Case& c : cases) {
        // A request to register brings no user, so the record and the password stay empty.
        LineLogin asked{LineLogin::Kind::NewUser, {}, ""};
        CallOptions options = telnet_options();
        std::vector<ScriptStep> script;
        // The line's request starts at the prompt for the new name. On the other way the caller
        // first types NEW at the login's prompt, where its case does not matter, and then meets
        // the same prompt.
        if (c.by_line) {
            options.line_login = &asked;
        } else {
            script = {see("Name: "), type("NEW\r")};
        }
        // Both rounds run on one system, so the second needs another name; the first is taken by
        // then.
        std::string name = c.by_line ? "Nina Neu" : "Nils Neu";
        // The kept name and the taken one are each refused with their reason and the name is asked
        // for again; neither ends the call or the registration.
        for (ScriptStep step : {see("Name: "), type("new\r"),
                                see("The name \"new\" is kept for registering; choose another.\r\n"),
                                see("Name: "), type("anna berg\r"),
                                see("That name is taken; choose another.\r\n"), see("Name: "),
                                type(name + "\r"), see("Register as a new user (Y/N)? "),
                                type("y"), see("Y\r\nChoose a password: "), type("neu-1\r"),
                                see("The password again: "), type("neu-1\r"), see("*****\r\n")}) {
            script.push_back(step);
        }
        ScriptedLine line(script, &s.clock);
        s.call(line, options);
        ASSERT_TRUE(line.done()) << c.how << "\n" << line.report();
        EXPECT_TRUE(s.system->store->check_password(name, "neu-1")) << c.how;
        EXPECT_FALSE(s.system->store->find("new")) << c.how;
        EXPECT_NE(all_of(s.log_lines()).find("New user " + name + " from 127.0.0.1"),
                  std::string::npos)
            << c.how;
    }
    // Without new users, "new" is a name like any other.
    s.system->config.allow_new_users = false;
    // Here it gets the password prompt of any unknown name.
    ScriptedLine line({see("Name: "), type("new\r"), see("Password: ")}, &s.clock);
    s.call(line, telnet_options());
    EXPECT_TRUE(line.done()) << line.report();
}

// A lone Esc at any of the registration's prompts goes back to the name,
// on the login's own prompt and after the line's own `new` alike; nobody
// is registered.
TEST(Login, EscBacksOutOfTheRegistration) {
    TestSystem s;
    s.system->config.allow_new_users = true;
    struct Case {
        const char* where;
        // Each list ends in a lone Esc, sent as a piece of its own. The second case has typed part
        // of a password by then, which must be thrown away and not taken.
        std::vector<ScriptStep> to_it;  // after the name Nina Neu
    } cases[] = {
        {"at the question", {see("(Y/N)? "), type("\x1b")}},
        {"at the password", {see("(Y/N)? "), type("y"), see("Choose a password: "), type("nin"),
                             type("\x1b")}},
        {"at the second password",
         {see("(Y/N)? "), type("y"), see("Choose a password: "), type("nina-12\r"),
          see("The password again: "), type("\x1b")}},
    };
    for (const Case& c : cases) {
        // All six rounds share one system. That works only because none of them registers the
        // name: once it existed, the question would not come up again.
        for (bool by_line : {false, true}) {
            LineLogin asked{LineLogin::Kind::NewUser, {}, ""};
            CallOptions options = telnet_options();
            std::vector<ScriptStep> script;
            if (by_line) {
                options.line_login = &asked;
                script = {see("Name: "), type("Nina Neu\r")};
            } else {
                script = {see("Name: "), type("new\r"), see("Name: "), type("Nina Neu\r")};
            }
            script.insert(script.end(), c.to_it.begin(), c.to_it.end());
            // Waiting for a fresh name prompt shows that Esc leaves the registration but not the
            // call.
            script.push_back(see("\r\nName: "));
            ScriptedLine line(script, &s.clock);
            s.call(line, options);
            ASSERT_TRUE(line.done()) << c.where << (by_line ? " (line)" : "") << "\n"
                                     << line.report();
            EXPECT_FALSE(s.system->store->find("nina neu")) << c.where;
        }
    }
    // A cursor key's ESC is no Esc: the question waits for its answer.
    ScriptedLine line({see("Name: "), type("Nina Neu\r"), see("(Y/N)? "), type("\x1b[A"),
                       type("n"), see("N\r\nName: ")},
                      &s.clock);
    s.call(line, telnet_options());
    EXPECT_TRUE(line.done()) << line.report();
}

TEST(Login, RegistrationTakesTheMinimumPasswordLength) {
    TestSystem s;
    s.system->config.allow_new_users = true;
    s.system->config.min_password_length = 8;
    // Seven characters are refused straight after the first entry, before the password is asked
    // for again; "nina-123" has exactly the eight required.
    ScriptedLine line({see("Name: "), type("Nina Neu\r"), see("(Y/N)? "), type("y"),
                       see("Choose a password: "), type("nina-12\r"),
                       see("a password needs at least 8 characters\r\nChoose a password: "),
                       type("nina-123\r"), see("The password again: "), type("nina-123\r"),
                       see("********\r\n")},
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_TRUE(s.system->store->check_password("nina neu", "nina-123"));
}

namespace {

// Gives the local date that many days from now, with a negative count for the past, in the
// record's form of day, month and two-digit year.
RecordDate days_from_today(int days) {
    std::time_t t = std::time(nullptr) + std::time_t(days) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_mon counts from 0 and tm_year from 1900, so 2027 is 127 there and is kept as 27.
    return {uint8_t(tm.tm_mday), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_year % 100)};
}

// Changes a copy of the stored record and writes it back; a record fetched before this call still
// has the old date.
void expire_anna(TestSystem& s, int days) {
    UserRecord anna = *s.system->store->find("anna berg");
    anna.set_date(UserRecord::EXPIRATION_DATE, days_from_today(days));
    s.system->store->save(anna);
}

}  // namespace

// The expiration date is the last day allowed; after it the caller is told
// so after the password, on every way in, and the call ends.
TEST(Login, AnExpiredAccountIsToldAndTurnedAway) {
    TestSystem s;
    // Zero days from now is today, the last day on which the account is good.
    expire_anna(s, 0);
    ScriptedLine today({see("Password: "), type("Tulpe7\r"), see("******\r\n")}, &s.clock);
    s.call(today, console_options("Anna Berg"));
    ASSERT_TRUE(today.done()) << today.report();
    EXPECT_EQ(today.seen().find("expired"), std::string::npos) << "the last day is allowed";

    expire_anna(s, -1);
    // Reads away the log of today's good login before the refused calls.
    s.log_lines();
    std::string last_day = iso_date(days_from_today(-1), "expiration_date");
    std::string told = "Your account expired on " + last_day +
                       ". Please ask the sysop to renew it. Goodbye!\r\n";
    // Fetched after the date was changed, so that the record the line brings along is the expired
    // one.
    LineLogin key{LineLogin::Kind::User, *s.system->store->find("anna berg"), ""};
    // One way in, with its options and its dialogue. The typed ways are told only after the right
    // password, so a stranger cannot learn from the message that an account exists; the key has
    // proved the user already and is told at once.
    struct Way {
        const char* name;
        CallOptions options;
        std::vector<ScriptStep> script;
    } ways[] = {
        {"password", telnet_options(),
         {see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
          see("******\r\n" + told), stay()}},
        {"console", console_options("Anna Berg"),
         {see("Password: "), type("Tulpe7\r"), see("******\r\n" + told), stay()}},
        {"a line's key", telnet_options(), {see(told), stay()}},
    };
    // Only the third way has a line login. It points at the local key, which outlives the loop.
    ways[2].options.line_login = &key;
    for (Way& way : ways) {
        ScriptedLine line(way.script, &s.clock);
        CallResult r = s.call(line, way.options);
        ASSERT_TRUE(line.done()) << way.name << "\n" << line.report();
        EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed) << way.name;
        std::string log = all_of(s.log_lines());
        // The peer comes from the options of each way, so the message is checked for the console's
        // name as well as for an address.
        EXPECT_NE(log.find("Login of Anna Berg from " + way.options.peer +
                           " refused: the account expired on " + last_day),
                  std::string::npos)
            << way.name << "\n" << log;
    }
    // The three refused calls must not be counted.
    EXPECT_EQ(s.system->store->find("anna berg")->num_calls(), 1u) << "only today's call";
}

// With [login] expired_level the caller gets in at that level for the call;
// the record keeps its own.
TEST(Login, AnExpiredLevelIsTheCallsAndNotTheRecords) {
    TestSystem s;
    // With this set, an expired account is let in and told of it, where the test before saw it
    // refused.
    s.set("expired_level", "3");
    expire_anna(s, -30);
    // Read before the call, as the value that the record must still have afterwards.
    uint16_t level = s.system->store->find("anna berg")->level();
    // If the user had level 3 anyway, the check at the end could not tell the call's level from
    // the record's.
    ASSERT_NE(level, 3);
    std::string last_day = iso_date(days_from_today(-30), "expiration_date");
    ScriptedLine line({see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
                       see("Your account expired on " + last_day +
                           ": this call has the level of an expired account.\r\n"),
                       see("Your choice: "), type("G"), see("Goodbye!")},
                      &s.clock);
    // The script goes through the menu to the goodbye, so that the call ends normally and its
    // record is saved.
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    std::optional<UserRecord> anna = s.system->store->find("anna berg");
    EXPECT_EQ(anna->level(), level);
    // The count shows that the record was written at the end of the call; without that, an
    // unchanged level would prove nothing.
    EXPECT_EQ(anna->num_calls(), 1u) << "the record was saved, with its own level";
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("Login of Anna Berg from 127.0.0.1 past the expiration date " + last_day +
                       ": level 3 for the call"),
              std::string::npos)
        << log;
}

// The per-address limit leaves the sysop's own addresses alone; their
// failures still count for the name and are logged.
TEST(Login, NeverThrottledAddressesAreNotTurnedAway) {
    TestSystem s;
    // A single failure is enough to shut out an ordinary address, so the second round below would
    // already be refused.
    s.set("failures_per_minute", "1");
    s.set("never_throttle", "\"192.0.2.0/28 2001:db8::1\"");
    // One address inside the range, the single IPv6 address, and an IPv4 address in its
    // IPv6-mapped form, which has to match the IPv4 range too.
    for (const char* peer : {"192.0.2.9", "2001:db8::1", "::ffff:192.0.2.3"}) {
        for (int call = 0; call < 2; ++call) {
            PasswordTries tries(*s.system, peer, 1);
            // Asked before a password is tried, while address_refused below is asked after a
            // failure; an exempt address has to pass both.
            EXPECT_TRUE(tries.address_may_try()) << peer;
            EXPECT_FALSE(tries.check("Anna Berg", "wrong"));
            EXPECT_FALSE(tries.address_refused()) << peer;
        }
        PasswordTries right(*s.system, peer, 1);
        // Two wrong tries in a row from this address do not keep the right password from working.
        EXPECT_TRUE(right.check("Anna Berg", "Tulpe7")) << peer;
    }
    // The first address past the end of the range, so an error of one in the mask would show here.
    PasswordTries other(*s.system, "192.0.2.16", 1);
    EXPECT_FALSE(other.check("Anna Berg", "wrong"));
    EXPECT_FALSE(other.address_may_try()) << "outside the range the limit holds";
    std::string log = all_of(s.log_lines());
    // Being exempt from the limit does not keep failures out of the log: both wrong tries are
    // there, and no refusal.
    EXPECT_EQ(count(log, "Failed login from 192.0.2.9 for \"Anna Berg\""), 2u) << log;
    EXPECT_EQ(count(log, "Login refused for 192.0.2.16: too many failed logins"), 1u) << log;
    EXPECT_EQ(count(log, "Login refused for 192.0.2.9"), 0u) << log;
}
