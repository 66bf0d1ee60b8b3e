// The one-time code after the right password, on a scripted line: what the
// caller sees and types, what the log and the failure count get.  Codes
// are computed here from the secret and the real clock, as a phone would.
#include "call/login_code.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "call/login.h"
#include "system/code_key.h"
#include "system/login_codes.h"
#include "system/one_time_codes.h"
#include "tests/call/call_fixture.h"

namespace {

// Anna Berg with one-time codes.
struct EnrolledSystem : TestSystem {
    // Declared before the constructor uses it, and new for each system, so no two tests share
    // codes.
    std::string secret = new_totp_secret();
    std::vector<std::string> recovery;
    EnrolledSystem() { recovery = keep_enrolment(*system->store, sys, "anna berg", secret, 0); }
    // The offset counts time steps, not seconds. Steps come from the real clock and not from the
    // script's, as the login checks codes against real time; code(1) is the next step's code,
    // which the login takes as well.
    std::string code(int offset = 0) {
        return totp_code(secret, totp_step(std::time(nullptr)) + offset);
    }
};

// Puts the name and password dialogue in front of the given steps. Waiting for the stars and the
// line end makes sure that the password was taken before the next step is played.
std::vector<ScriptStep> password_then(std::vector<ScriptStep> rest) {
    std::vector<ScriptStep> script{see("Name: "), type("Anna Berg\r"), see("Password: "),
                                   type("Tulpe7\r"), see("******\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// Telnet's options with the line's name, which the per-name count leaves
// out for the console alone.
CallOptions telnet_line() {
    CallOptions options = telnet_options();
    options.line_name = "telnet";
    return options;
}

}  // namespace

TEST(LoginCode, AskedAfterTheRightPasswordOnEveryLogin) {
    EnrolledSystem s;
    std::string code = s.code();
    ScriptedLine line(password_then({see("Code: "), type(code + "\r"), see(code + "\r\n"),
                                     see("Your choice: "), type("G"), see("Goodbye!")}),
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    // The code is echoed in clear to the caller, unlike the password, but must stay out of the
    // log.
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("Login Anna Berg from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find(code), std::string::npos) << log;

    // The console asks for it as well, after the password it was given.
    ScriptedLine console({see("Password: "), type("Tulpe7\r"), see("Code: "),
                          type(s.code(1) + "\r"), see("Press any key")},
                         &s.clock);
    // The first login used up the code of the current step, so this one types the next step's; the
    // same code again would be refused as reused.
    s.call(console, console_options("Anna Berg"));
    ASSERT_TRUE(console.done()) << console.report();
    EXPECT_NE(all_of(s.log_lines()).find("Login Anna Berg from console"), std::string::npos);

    // A wrong password is never asked for a code.
    ScriptedLine wrong({see("Name: "), type("Anna Berg\r"), see("Password: "), type("nope\r"),
                        see("Wrong name or password."), see("Name: ")},
                       &s.clock);
    s.call(wrong, telnet_options());
    ASSERT_TRUE(wrong.done()) << wrong.report();
    // The caller must learn from the prompts only that the login failed, so the code question may
    // come after a right password alone.
    EXPECT_EQ(wrong.seen().find("Code: "), std::string::npos) << wrong.seen();
}

TEST(LoginCode, AWrongOrReusedCodeIsAFailedLogin) {
    struct Case {
        const char* what;
        bool reuse;  // the code of an earlier login, else a wrong one
        const char* logged;
    };
    for (const Case& c : {Case{"wrong", false, "Wrong code for Anna Berg from 127.0.0.1 (try 1 of 3)"},
                          Case{"reused", true,
                               "A code taken before for Anna Berg from 127.0.0.1 (try 1 of 3)"}}) {
        SCOPED_TRACE(c.what);
        EnrolledSystem s;
        // Taken before the earlier login below, so that the reused case types exactly the code
        // which that login used up.
        std::string first = s.code();
        if (c.reuse) {
            ScriptedLine earlier(password_then({see("Code: "), type(first + "\r"),
                                                see("Your choice: "), type("G"), see("Goodbye!")}),
                                 &s.clock);
            s.call(earlier, telnet_line());
            ASSERT_TRUE(earlier.done()) << earlier.report();
            // The earlier call's log is read and dropped here, before the call whose messages are
            // searched below.
            s.log_lines();
        }
        // The wrong code is 000000 unless that happens to be the right one of this step; then it
        // is 111111.
        std::string typed = c.reuse ? first : (first == "000000" ? "111111" : "000000");
        // The next right code is of the next step: now's may be taken.
        std::string right = s.code(1);
        // A refused code leads back to the name and not to a second code prompt, so the password
        // has to be typed again as well.
        std::vector<ScriptStep> script = password_then(
            {see("Code: "), type(typed + "\r"), see("Wrong code.\r\n[pause 2000 ms]"),
             see("Name: "), type("Anna Berg\r"), see("Password: "), type("Tulpe7\r"),
             see("Code: "), type(right + "\r"),
             see("1 failed tries since your last call"),  // counted for the name
             see("Your choice: "), type("G"),
             see("Goodbye!")});
        ScriptedLine line(script, &s.clock);
        s.call(line, telnet_line());
        ASSERT_TRUE(line.done()) << line.report();
        std::string log = all_of(s.log_lines());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // Exactly one: neither the earlier good login nor the good one after the failure adds to
        // the address's count, and the success does not clear it. The count is asked for at the
        // real time, not the script's.
        EXPECT_EQ(s.system->failures->recent("127.0.0.1", std::time(nullptr)), 1)
            << "counted for the address";
    }
}

TEST(LoginCode, ThreeWrongCodesEndTheLogin) {
    EnrolledSystem s;
    std::vector<ScriptStep> script;
    // The right password in each round does not start the tries afresh: wrong codes use up the
    // same three tries. Five digits cannot match a code of six, so no round can succeed by chance.
    for (int i = 0; i < 3; ++i) {
        for (ScriptStep step : password_then({see("Code: "), type("12345\r"), see("Wrong code.")})) {
            script.push_back(step);
        }
    }
    script.push_back(see("Three wrong tries. Goodbye!"));
    // The caller stays on the line, so the end has to come from the login and not from a hang-up.
    script.push_back(stay());
    ScriptedLine line(script, &s.clock);
    CallResult r = s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed);
    EXPECT_NE(all_of(s.log_lines()).find("Wrong code for Anna Berg from 127.0.0.1 (try 3 of 3)"),
              std::string::npos);
}

TEST(LoginCode, ARecoveryCodeLetsInOnce) {
    EnrolledSystem s;
    // The caller types the form that is shown to people, while the list from the enrolment holds
    // the bare code. Any of the ten would do; nine are left afterwards.
    std::string shown = shown_recovery_code(s.recovery[4]);
    ScriptedLine line(password_then({see("Code: "), type(shown + "\r"),
                                     see("Recovery code taken; 9 left."), see("Your choice: "),
                                     type("G"), see("Goodbye!")}),
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("Recovery code used by Anna Berg from 127.0.0.1, 9 left"), std::string::npos)
        << log;
    // Looks for the bare form; the log may say that a recovery code was used and how many are
    // left, but not which.
    EXPECT_EQ(log.find(s.recovery[4]), std::string::npos) << log;

    // The same code a second time gets the answer of any wrong code, with the right password
    // before it.
    ScriptedLine again(password_then({see("Code: "), type(shown + "\r"), see("Wrong code.")}),
                       &s.clock);
    s.call(again, telnet_options());
    ASSERT_TRUE(again.done()) << again.report();
}

TEST(LoginCode, ALineThatLetTheCallerInStillAsksForTheCode) {
    EnrolledSystem s;
    CallOptions options = telnet_options();
    // The options keep only a pointer to this, so it has to outlive the call. With the user
    // already known, a wrong code is followed by the code prompt again and not by the name.
    LineLogin in{LineLogin::Kind::User, *s.system->store->find("anna berg"), "Tulpe7"};
    options.line_login = &in;
    ScriptedLine line({see("Code: "), type("999999\r"), see("Wrong code."), see("Code: "),
                       type(s.code() + "\r"), see("Your choice: "), type("G"), see("Goodbye!")},
                      &s.clock);
    s.call(line, options);
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(line.seen().find("Password: "), std::string::npos) << line.seen();

    // A line that asked for the code itself is asked for nothing.
    LineLogin checked{LineLogin::Kind::User, *s.system->store->find("anna berg"), "Tulpe7"};
    // Set by a line that has put the code question itself; asking again would demand a second
    // code, as the first is used up.
    checked.code_checked = true;
    options.line_login = &checked;
    ScriptedLine asked_before({see("Your choice: "), type("G"), see("Goodbye!")}, &s.clock);
    s.call(asked_before, options);
    ASSERT_TRUE(asked_before.done()) << asked_before.report();
    EXPECT_EQ(asked_before.seen().find("Code: "), std::string::npos) << asked_before.seen();
}

TEST(LoginCode, WithoutTheCodeKeyTheCallerIsSentToTheSysop) {
    EnrolledSystem s;
    // The typed code is still right, since the test works it out from its own copy of the secret.
    // Without the key the login cannot check it, and must then refuse instead of letting the
    // caller in on the password alone.
    ASSERT_EQ(::unlink(code_key_path(s.sys).c_str()), 0);
    ScriptedLine line(password_then({see("Code: "), type(s.code() + "\r"),
                                     see("Your one-time codes cannot be checked. Please ask the "
                                         "sysop."),
                                     stay()}),
                      &s.clock);
    CallResult r = s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, CallResult::Outcome::LoginFailed);
    // The log line hands the sysop the command that helps this user.
    EXPECT_NE(all_of(s.log_lines()).find("pelorand user totp reset Anna Berg"), std::string::npos);
}
