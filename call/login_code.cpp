/*
 * Settles whether a caller whose password or key was accepted must also give a one-time code, and
 * turns the answer into one of three results. Each code typed opens a counted try for the address,
 * which is taken back unless the code proves wrong or already used. Failed lets the login loops
 * ask again while tries remain; Refused makes them end the call.
 */
#include "call/login_code.h"

#include <cstdio>
#include <ctime>

#include "host/cp437.h"
#include "host/host_services.h"
#include "call/account_texts.h"
#include "call/call_texts.h"
#include "call/login.h"
#include "system/login_codes.h"
#include "system/system.h"

namespace {

// Long enough for a recovery code typed with its dash and a blank or two.
constexpr size_t CODE_FIELD_LENGTH = 16;

void say(const char* line) { host_print("%s\r\n", line); }

}  // namespace

SecondFactor ask_login_code(System& system, PasswordTries& tries, UserRecord user,
                            int node, const std::string& peer) {
    std::string name(user.name().view());
    std::string shown = cp437_to_utf8(name);
    auto log = [&](const std::string& line) { system.log->write(node, line); };
    try {
        // A user without codes passes here with no prompt and no try counted.
        if (!has_codes(*system.store, name)) return SecondFactor::Passed;
    } catch (const std::exception& e) {
        log(std::string("Cannot read the users: ") + e.what());
        say(call_text::SYSTEM_ERROR);
        return SecondFactor::Refused;
    }
    host_print("%s", account_text::CODE_PROMPT);
    // The code is echoed, as the mask is 0. Enter alone gives an empty string, which still goes
    // through the count and the check.
    std::string typed = read_login_field(CODE_FIELD_LENGTH, 0);
    // Counted before it is checked, as a password is: connections waiting
    // at the prompt together get no more checks than the address's limit.
    std::time_t now = std::time(nullptr);
    if (!system.failures->begin_try(peer, now)) {
        log("Login refused for " + peer + ": too many failed logins");
        say(call_text::TOO_MANY_FAILURES);
        return SecondFactor::Refused;
    }
    CodeAnswer answer;
    try {
        answer = check_login_code(*system.store, system.dir, name, typed, now);
    } catch (const std::exception& e) {
        // The store failed, not the caller, so the try opened with this same `now` is taken back.
        system.failures->forgive(peer, now);
        log(std::string("Cannot check a one-time code: ") + e.what());
        say(call_text::SYSTEM_ERROR);
        return SecondFactor::Refused;
    }
    switch (answer.check) {
    case CodeCheck::Taken:
        system.failures->forgive(peer, now);
        return SecondFactor::Passed;
    case CodeCheck::RecoveryUsed: {
        system.failures->forgive(peer, now);
        log("Recovery code used by " + shown + " from " + peer + ", " +
            std::to_string(answer.recovery_left) + " left");
        char line[160];
        std::snprintf(line, sizeof line, account_text::RECOVERY_LEFT, int(answer.recovery_left));
        say(line);
        host_delay(LOGIN_FAILURE_PAUSE_MS);
        return SecondFactor::Passed;
    }
    case CodeCheck::Unreadable:
        system.failures->forgive(peer, now);
        log("The one-time codes of " + shown +
            " cannot be opened: codes.key is missing or not the key they were sealed with;"
            " `pelorand user totp reset " + shown + "` lets the user enrol again");
        say(account_text::CODES_UNREADABLE);
        host_delay(0);
        return SecondFactor::Refused;
    case CodeCheck::Wrong:
    case CodeCheck::Replayed:
        break;
    }
    // The address's try stays counted from begin_try; this adds one to the call's own failures
    // and, where the name limit applies, one for the name. With LOGIN_TRIES at 3, a wrong password
    // and two wrong codes use up the call.
    tries.code_failed(name, answer.check == CodeCheck::Replayed);
    say(account_text::WRONG_CODE);
    host_delay(LOGIN_FAILURE_PAUSE_MS);
    return SecondFactor::Failed;
}
