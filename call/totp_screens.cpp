/*
 * Switches a caller's one-time codes on or off. codes_screen makes a CodeScreen for one run; run
 * looks the caller up and branches to switch_off or enrol, and both ways ask for the password. In
 * enrol a new secret stays in local strings until a code typed from it matches, and only then does
 * keep_enrolment store it. private_screen goes on before the secret is drawn and off after the
 * screen is cleared. enrolled, if given, follows what the store has accepted.
 */
#include "call/totp_screens.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "host/cp437.h"
#include "host/host_services.h"
#include "call/account_texts.h"
#include "call/call_texts.h"
#include "call/login.h"
#include "call/password_again.h"
#include "call/qr_code.h"
#include "system/code_key.h"
#include "system/login_codes.h"
#include "system/one_time_codes.h"
#include "system/password_hash.h"
#include "system/system.h"

namespace {

void say(const std::string& line) { host_print("%s\r\n", line.c_str()); }

// The secret as apps show it: groups of four.
std::string grouped(const std::string& text) {
    std::string out;
    // The last group may be shorter, as substr stops at the end: ten characters give groups of 4,
    // 4 and 2.
    for (size_t i = 0; i < text.size(); i += 4) {
        if (i > 0) out += ' ';
        out += text.substr(i, 4);
    }
    return out;
}

class CodeScreen {
public:
    CodeScreen(const CodeScreenSetup& setup, UserRecord& user)
        : setup_(setup), system_(*setup.system), name_(user.name().view()),
          shown_(cp437_to_utf8(name_)), seven_bit_((user.user_flags() & UF_NO_IBM) != 0),
          ansi_((user.user_flags() & UF_ANSI) != 0) {
        uint8_t mask = system_.config_record.mask_char();
        mask_ = char(mask != 0 ? mask : '*');
    }

    std::string run(bool* enrolled) {
        host_set_color(7);
        host_print("\f");
        say("");
        say(std::string("  ") + account_text::CODES_TITLE);
        say("");
        bool has = false;
        try {
            has = has_codes(*system_.store, name_);
        } catch (const std::exception& e) {
            log(std::string("Cannot read the users: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        // Written before any question, so a wrong password or a refusal leaves the right answer
        // behind; if the lookup failed, the caller's value is untouched.
        if (enrolled != nullptr) *enrolled = has;
        // With required set, a caller who has codes goes on to enrol as well and never reaches the
        // switch-off.
        if (has && !setup_.required) return switch_off(enrolled);
        if (setup_.required) say(std::string("  ") + account_text::CODES_REQUIRED);
        say(std::string("  ") + account_text::CODES_EXPLAIN);
        say("");
        if (!password_right()) return account_text::WRONG_PASSWORD;
        std::string answer = enrol(enrolled);
        return answer;
    }

private:
    std::string switch_off(bool* enrolled) {
        size_t left = 0;
        try {
            // No enrolment reads as an empty one, so the count is 0 instead of an error.
            left = system_.store->codes(name_).value_or(CodeEnrolment{}).recovery_hashes.size();
        } catch (const std::exception& e) {
            log(std::string("Cannot read the users: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        char line[160];
        std::snprintf(line, sizeof line, account_text::ARE_ON, int(left));
        say(std::string("  ") + line);
        host_print("  %s", account_text::SWITCH_OFF_QUESTION);
        if (!yes()) return account_text::LEFT_AS_THEY_WERE;
        if (!password_right()) return account_text::WRONG_PASSWORD;
        host_print("  %s", account_text::CODE_PROMPT);
        std::string typed = read_login_field(16, 0);
        try {
            CodeAnswer answer =
                check_login_code(*system_.store, system_.dir, name_, typed, std::time(nullptr));
            // A recovery code confirms as well as a current one; every other result is logged and
            // leaves the codes on.
            if (answer.check != CodeCheck::Taken && answer.check != CodeCheck::RecoveryUsed) {
                log("Wrong code for " + shown_ + " from " + setup_.peer +
                    " at switching the one-time codes off");
                return account_text::NOT_CONFIRMED;
            }
            switch_codes_off(*system_.store, name_);
        } catch (const std::exception& e) {
            log(std::string("Cannot switch the one-time codes off: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        // Reached only once switch_codes_off has returned; a throw above leaves the value as run
        // set it.
        if (enrolled != nullptr) *enrolled = false;
        log("One-time codes switched off by " + shown_ + " from " + setup_.peer);
        return account_text::SWITCHED_OFF;
    }

    std::string enrol(bool* enrolled) {
        std::string secret = new_totp_secret();
        std::string text = base32_encode(secret);
        // Must come before the secret is drawn; each return below clears the screen first and then
        // switches this off again.
        private_screen(true);
        host_print("\f");
        std::string shown_secret = grouped(text);
        // The QR code with the text beside it where the terminal can place
        // them and draw blocks; the text alone, line after line, otherwise.
        QrModules code;
        if (ansi_ && !seven_bit_) code = qr_modules(totp_uri(issuer(), shown_, secret));
        if (code.size > 0 && qr_rows(code) <= 25) {
            draw_qr(code, 1, 1);
            // The code starts at column 1, so a width of 41 ends at 41 and the text starts at 44,
            // with two blank columns between.
            int column = qr_columns(code) + 3;
            int row = 2;
            auto at = [&](const std::string& line) {
                host_gotoxy(column, row++);
                host_print("%s", line.c_str());
            };
            at(account_text::SCAN_THIS);
            at(account_text::OR_TYPE);
            row++;
            // Two lines of four groups: the rows beside the code are 34
            // columns wide.
            at("  " + shown_secret.substr(0, 19));
            // Four groups and three spaces make 19 characters; position 19 is the space between
            // the halves, so the second starts at 20. substr(20) throws on a string shorter than
            // that, so a shorter secret would need another split.
            at("  " + shown_secret.substr(20));
            row++;
            at(account_text::PRIVATE_NOTE);
            row++;
            at(account_text::CONFIRM_PROMPT);
            // The helper has already moved row on, so the entry starts on the line below the
            // prompt.
            host_gotoxy(column, row);
        } else {
            say("");
            say(std::string("  ") + account_text::OR_TYPE);
            say("");
            say("    " + shown_secret);
            say("");
            say(std::string("  ") + account_text::PRIVATE_NOTE);
            say("");
            host_print("  %s", account_text::CONFIRM_PROMPT);
        }
        std::string typed = read_login_field(8, 0);
        // Taken after the typing, so that the code is compared with the time at which it was
        // entered, not when the screen was drawn.
        std::time_t now = std::time(nullptr);
        std::optional<int64_t> step = totp_match(secret, typed, now);
        // Only the readable copies go here; secret itself is still needed by keep_enrolment.
        wipe(text);
        wipe(shown_secret);
        if (!step) {
            wipe(secret);
            host_set_color(7);
            host_print("\f");
            private_screen(false);
            log("Enrolment of " + shown_ + " for one-time codes not confirmed");
            return account_text::NOT_CONFIRMED;
        }
        std::vector<std::string> recovery;
        try {
            // If this throws, enrolled keeps its earlier value and the caller sees no recovery
            // codes.
            recovery = keep_enrolment(*system_.store, system_.dir, name_, secret, *step);
        } catch (const std::exception& e) {
            wipe(secret);
            host_print("\f");
            private_screen(false);
            log(std::string("Cannot keep the one-time codes: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        wipe(secret);
        log("One-time codes enrolled by " + shown_ + " from " + setup_.peer);
        if (enrolled != nullptr) *enrolled = true;
        host_set_color(7);
        host_print("\f");
        say("");
        say(std::string("  ") + account_text::RECOVERY_TITLE);
        say("");
        for (size_t i = 0; i < recovery.size(); i += 2) {
            std::string line = "    " + shown_recovery_code(recovery[i]);
            if (i + 1 < recovery.size()) line += "    " + shown_recovery_code(recovery[i + 1]);
            say(line);
        }
        say("");
        say(std::string("  ") + account_text::RECOVERY_KEEP);
        say(std::string("  ") + account_text::PRIVATE_NOTE);
        say("");
        host_print("  %s", account_text::ANY_KEY);
        host_wait_key();
        for (std::string& shown_code : recovery) wipe(shown_code);
        // Cleared before anyone watches again.
        host_print("\f");
        private_screen(false);
        return account_text::ENROLLED;
    }

    bool password_right() {
        return password_asked_again(system_, setup_.node, name_, mask_,
                                    "Wrong password for " + shown_ + " from " + setup_.peer +
                                        " at the one-time codes");
    }

    static bool yes() {
        for (;;) {
            int c = std::toupper(next_key());
            if (c == 'Y' || c == 'N') {
                say(std::string(1, char(c)));
                return c == 'Y';
            }
        }
    }

    void private_screen(bool on) {
        // Calling an empty std::function throws, so the test is needed where nothing watches.
        if (setup_.set_private) setup_.set_private(on);
    }

    std::string issuer() const {
        return setup_.issuer.empty() ? std::string("Pelorand") : setup_.issuer;
    }

    void log(const std::string& line) { system_.log->write(setup_.node, line); }

    // A reference, so the setup must outlive the object; codes_screen uses the object only within
    // one expression.
    const CodeScreenSetup& setup_;
    System& system_;
    std::string name_;  // code page 437
    // Made from name_, which must stay declared above it: members are initialised in order of
    // declaration.
    std::string shown_;
    bool seven_bit_;
    bool ansi_;
    char mask_ = '*';
};

}  // namespace

std::string codes_screen(const CodeScreenSetup& setup, UserRecord& user, bool* enrolled) {
    return CodeScreen(setup, user).run(enrolled);
}

void say_not_enrolled(const std::string& answer) {
    say("");
    say("  " + answer);
    say(std::string("  ") + account_text::CODES_NEEDED);
    host_delay(0);
}
