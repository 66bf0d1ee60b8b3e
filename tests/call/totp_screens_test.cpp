// Menu entry A over a scripted line: the enrolment with the secret read off
// the caller's screen and its code computed here, as a phone would; the
// recovery codes; switching off; the enrolment a level demands.  Nothing
// that watches the call sees the secret.
#include "call/totp_screens.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "system/login_codes.h"
#include "system/one_time_codes.h"
#include "tests/call/call_fixture.h"

namespace {

// The screens the call's recorder was given, as text.
class ScreenTexts final : public ScreenRecorder {
public:
    void record(const LocalScreen& screen, size_t) override {
        std::string text;
        for (int row = 1; row <= LocalScreen::ROWS; ++row) {
            for (int col = 1; col <= LocalScreen::COLS; ++col) text += char(screen.cell(col, row).ch);
            text += '\n';
        }
        all += text;
        ++flushes;
    }
    std::string all;
    int flushes = 0;
};

const std::regex RECOVERY_CODE("[A-Z2-7]{5}-[A-Z2-7]{5}");

// The secret's letters between the words around it, whatever the QR
// code's blocks and the terminal's moves put between its groups.
std::string secret_seen(const std::string& seen) {
    size_t from = seen.rfind("secret into it:");
    size_t to = seen.find("(Hidden", from == std::string::npos ? 0 : from);
    if (from == std::string::npos || to == std::string::npos) return "";
    std::string letters;
    for (size_t i = from + 15; i < to; ++i) {
        char c = seen[i];
        if ((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) letters += c;
    }
    return base32_decode(letters).value_or("");
}

std::vector<std::string> recovery_seen(const std::string& seen) {
    std::vector<std::string> codes;
    for (auto it = std::sregex_iterator(seen.begin(), seen.end(), RECOVERY_CODE);
         it != std::sregex_iterator(); ++it) {
        codes.push_back(it->str());
    }
    return codes;
}

std::vector<ScriptStep> logged_in(std::vector<ScriptStep> rest) {
    // Without the prompts' last blanks, which ANSI may send as a move.
    std::vector<ScriptStep> script{see("Name:"), type("Anna Berg\r"), see("Password:"),
                                   type("Tulpe7\r")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// Types the code of the secret on the screen at the real clock's step
// (`offset` steps away), as the caller's phone shows it.
ScriptStep code_of_secret_seen(std::string* secret, int offset = 0) {
    return type_from([secret, offset](const std::string& seen) {
        *secret = secret_seen(seen);
        if (secret->empty()) return std::string("?\r");
        return totp_code(*secret, totp_step(std::time(nullptr)) + offset) + "\r";
    });
}

}  // namespace

// Plain text for a caller without ANSI, the QR code beside the text for
// one with it.
TEST(CodesScreen, EnrolmentShowsTheSecretAndRecoveryCodesOnceUnseenByWatchers) {
    struct Case {
        const char* how;
        uint32_t flags;
    };
    for (const Case& c : {Case{"plain", 0u}, Case{"ANSI", uint32_t(UF_ANSI | UF_CLEAR_SCREEN)}}) {
        SCOPED_TRACE(c.how);
        TestSystem s;
        UserRecord anna = *s.system->store->find("anna berg");
        anna.set_user_flags(c.flags);
        s.system->store->save(anna);
        ScreenTexts recorder;
        CallOptions options = telnet_options();
        options.ansi = c.flags != 0;
        options.recorder = &recorder;
        std::string secret;
        std::vector<std::string> recovery;
        ScriptedLine line(
            logged_in({see("Your choice:"), type("A"), see("Your password first:"), type("Tulpe7\r"),
                       see("The code your app shows now:"), code_of_secret_seen(&secret),
                       see("Your recovery codes."), see("Press any key to go on."),
                       type_from([&recovery](const std::string& seen) {
                           recovery = recovery_seen(seen);
                           return std::string(" ");
                       }),
                       see("One-time codes are on for your login."), see("Your choice:"), type("G"),
                       see("Goodbye!")}),
            &s.clock);
        s.call(line, options);
        ASSERT_TRUE(line.done()) << line.report();
        ASSERT_EQ(secret.size(), TOTP_SECRET_BYTES) << line.seen();
        ASSERT_EQ(recovery.size(), 10u) << line.seen();
        EXPECT_TRUE(has_codes(*s.system->store, "anna berg"));
        std::string log = all_of(s.log_lines());
        EXPECT_NE(log.find("One-time codes enrolled by Anna Berg from 127.0.0.1"), std::string::npos)
            << log;

        // Neither the secret nor a recovery code reached the recorder, which
        // was given the screens before and after.
        std::string text = base32_encode(secret);
        EXPECT_NE(recorder.all.find("main menu"), std::string::npos);
        EXPECT_NE(recorder.all.find("One-time codes are on"), std::string::npos);
        EXPECT_EQ(recorder.all.find(text.substr(0, 4) + " " + text.substr(4, 4)), std::string::npos);
        EXPECT_EQ(recorder.all.find("recovery codes."), std::string::npos);
        for (const std::string& code : recovery) {
            EXPECT_EQ(recorder.all.find(code), std::string::npos) << code;
            EXPECT_EQ(log.find(code), std::string::npos) << code;
        }
        EXPECT_EQ(log.find(text.substr(0, 8)), std::string::npos);

        // The next login asks for the code of that secret; the enrolling code
        // is taken already, the next step's is not.
        ScriptedLine again(logged_in({see("Code:"), type(totp_code(secret, totp_step(std::time(nullptr)) + 1) + "\r"),
                                      see("Your choice:"), type("G"), see("Goodbye!")}),
                           &s.clock);
        s.call(again, telnet_options());
        ASSERT_TRUE(again.done()) << again.report();
        // A recovery code as shown is taken at the login.
        ScriptedLine recovered(logged_in({see("Code:"), type(recovery[7] + "\r"),
                                          see("Recovery code taken; 9 left."), see("Your choice:"),
                                          type("G"), see("Goodbye!")}),
                               &s.clock);
        s.call(recovered, telnet_options());
        ASSERT_TRUE(recovered.done()) << recovered.report();
    }
}

TEST(CodesScreen, AWrongPasswordOrCodeEnrolsNothing) {
    TestSystem s;
    ScriptedLine line(logged_in({see("Your choice: "), type("A"), see("Your password first: "),
                                 type("nope\r"), see("Wrong password."), see("Your choice: "),
                                 type("A"), see("Your password first: "), type("Tulpe7\r"),
                                 see("The code your app shows now: "), type("000000\r"),
                                 see("That is not the app's code; nothing was changed."),
                                 see("Your choice: "), type("G"), see("Goodbye!")}),
                      &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_FALSE(has_codes(*s.system->store, "anna berg"));
}

TEST(CodesScreen, SwitchingOffTakesThePasswordAndACode) {
    TestSystem s;
    std::string secret = new_totp_secret();
    keep_enrolment(*s.system->store, s.sys, "anna berg", secret, 0);
    auto code = [&](int offset) { return totp_code(secret, totp_step(std::time(nullptr)) + offset); };
    ScriptedLine line(
        logged_in({see("Code: "), type(code(0) + "\r"), see("Your choice: "), type("A"),
                   see("One-time codes are on for your login; 10 recovery codes left."),
                   see("Switch them off (Y/N)? "), type("n"), see("Nothing was changed."),
                   see("Your choice: "), type("a"), see("Switch them off (Y/N)? "), type("y"),
                   see("Your password first: "), type("Tulpe7\r"), see("Code: "),
                   type(code(0) + "\r"), see("That is not the app's code"),  // taken at the login
                   see("Your choice: "), type("a"), see("(Y/N)? "), type("Y"),
                   see("Your password first: "), type("Tulpe7\r"), see("Code: "),
                   type(code(1) + "\r"), see("One-time codes are off. You may enrol again (A)."),
                   see("Your choice: "), type("G"), see("Goodbye!")}),
        &s.clock);
    s.call(line, telnet_options());
    ASSERT_TRUE(line.done()) << line.report();
    EXPECT_FALSE(has_codes(*s.system->store, "anna berg"));
    EXPECT_NE(all_of(s.log_lines()).find("One-time codes switched off by Anna Berg from 127.0.0.1"),
              std::string::npos);
    // The next login asks no code.
    ScriptedLine next(logged_in({see("******\r\n"), see("Your choice: "), type("G"), see("Goodbye!")}),
                      &s.clock);
    s.call(next, telnet_options());
    ASSERT_TRUE(next.done()) << next.report();
    EXPECT_EQ(next.seen().find("Code: "), std::string::npos);
}

TEST(CodesScreen, ALevelThatRequiresCodesEnrolsBeforeTheMenu) {
    TestSystem s;
    s.system->config.require_totp_level = 1;
    UserRecord anna = *s.system->store->find("anna berg");
    anna.set_level(5);
    s.system->store->save(anna);
    // Refused: the call ends.
    ScriptedLine refused(logged_in({see("please enrol now."), see("Your password first: "),
                                    type("Tulpe7\r"), see("The code your app shows now: "),
                                    type("123\r"),
                                    see("Without one-time codes you cannot log in. Goodbye!"),
                                    stay()}),
                         &s.clock);
    s.call(refused, telnet_options());
    ASSERT_TRUE(refused.done()) << refused.report();
    EXPECT_EQ(refused.seen().find("Your choice: "), std::string::npos);
    EXPECT_NE(all_of(s.log_lines()).find("Anna Berg did not enrol for one-time codes"),
              std::string::npos);
    // Enrolled: the menu follows.
    std::string secret;
    ScriptedLine enrolled(logged_in({see("please enrol now."), see("Your password first: "),
                                     type("Tulpe7\r"), see("The code your app shows now: "),
                                     code_of_secret_seen(&secret), see("Press any key"), type(" "),
                                     see("Your choice: "), type("G"), see("Goodbye!")}),
                          &s.clock);
    s.call(enrolled, telnet_options());
    ASSERT_TRUE(enrolled.done()) << enrolled.report();
    EXPECT_TRUE(has_codes(*s.system->store, "anna berg"));
    // A level below the rule is left alone.
    s.system->config.require_totp_level = 6;
    s.system->store->remove_codes("anna berg");
    ScriptedLine below(logged_in({see("Your choice: "), type("G"), see("Goodbye!")}), &s.clock);
    s.call(below, telnet_options());
    ASSERT_TRUE(below.done()) << below.report();
}
