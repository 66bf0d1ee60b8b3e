#include "call/login.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>

#include "host/cp437.h"
#include "host/host_services.h"
#include "call/board_screens.h"
#include "call/call_texts.h"
#include "screen/key_input.h"
#include "call/login_code.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/password_hash.h"
#include "system/system.h"
#include "system/text_words.h"
#include "system/user_fields.h"
#include "system/user_store.h"

namespace {

constexpr uint32_t NEW_USER_FLAGS = UF_ANSI | UF_CLEAR_SCREEN;

std::string format_int(const char* format, int value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

void say(const std::string& line) { host_print("%s\r\n", line.c_str()); }

// The byte that follows an ESC within the screen library's ESC wait, or
// 0: the Esc key alone.
uint8_t byte_after_escape() {
    uint8_t follow = 0;
    for (int i = 0; i < ESC_FOLLOW_POLLS && follow == 0; ++i) follow = uint8_t(host_peek_key());
    return follow;
}

class Login {
public:
    explicit Login(const LoginSetup& setup)
        : setup_(setup),
          system_(*setup.system),
          tries_(system_, setup.peer, setup.claim->node(), !setup.local) {
        uint8_t mask = system_.config_record.mask_char();
        mask_ = char(mask != 0 ? mask : '*');
        if (!setup.preset_name.empty() && !utf8_to_cp437(setup.preset_name, preset_)) {
            preset_.clear();  // no such name can exist: asked as without one
        }
    }

    LoginResult run() {
        write_activity_file(ACTIVITY_LOGIN, "");
        std::string banner(system_.config_record.system_name().view());
        if (banner.empty()) banner = "Pelorand";
        host_print("\f");
        if (!show_board_screen(system_, BoardScreen::Welcome)) {
            say("");
            host_print(call_text::WELCOME, banner.c_str(), setup_.claim->node());
            say("");
        }
        say("");
        if (LineLogin* line = setup_.line_login) {
            if (line->kind == LineLogin::Kind::User) {
                if (!line->code_checked && !code_taken(line->user)) {
                    wipe(line->password);
                    return refused();
                }
                return logged_in(line->user, std::move(line->password), LoginResult::Outcome::In);
            }
            if (line->kind == LineLogin::Kind::NewUser) {
                // The line has no name prompt of ours to go back to.
                std::optional<LoginResult> registered;
                while (!registered) registered = register_asking_name();
                return *registered;
            }
        }
        while (!tries_.used_up()) {
            if (!tries_.address_may_try()) {
                say(call_text::TOO_MANY_FAILURES);
                return refused();
            }
            std::string name = preset_;
            if (name.empty()) {
                host_print("%s", call_text::NAME_PROMPT);
                name = trim_blanks(read_login_field(UserRecord::NAME_SIZE - 1, 0));
                if (name.empty()) continue;
            }
            if (system_.config.allow_new_users && is_new_user_name(name)) {
                std::optional<LoginResult> registered = register_asking_name();
                if (registered) return *registered;
                continue;  // backed out: the login's name again
            }
            std::optional<UserRecord> found;
            try {
                found = system_.store->find(name);
            } catch (const std::exception& e) {
                log(std::string("Cannot read the users: ") + e.what());
                say(call_text::SYSTEM_ERROR);
                return {};
            }
            if (!found && system_.config.allow_new_users) {
                std::optional<LoginResult> registered = register_user(name);
                if (registered) return *registered;
                continue;  // backed out: the name again
            }
            std::string password;
            if (!preset_.empty() && !setup_.known_password.empty() && tries_.failures() == 0) {
                password = setup_.known_password;
            } else {
                host_print("%s", call_text::PASSWORD_PROMPT);
                password = read_login_field(MAX_PASSWORD_LENGTH, mask_);
            }
            // A store that fails here is no wrong password: nothing is
            // counted against the caller.
            std::optional<UserRecord> user;
            try {
                user = tries_.check(name, password);
            } catch (const std::exception& e) {
                wipe(password);
                log(std::string("Cannot read the users: ") + e.what());
                say(call_text::SYSTEM_ERROR);
                return {};
            }
            if (!user && tries_.address_refused()) {
                wipe(password);
                say(call_text::TOO_MANY_FAILURES);
                return refused();
            }
            if (!user) {
                wipe(password);
                say(call_text::WRONG_LOGIN);
                host_delay(LOGIN_FAILURE_PAUSE_MS);
                continue;
            }
            SecondFactor factor = ask_login_code(system_, tries_, *user, setup_.claim->node(),
                                                 setup_.peer);
            if (factor != SecondFactor::Passed) {
                wipe(password);
                if (factor == SecondFactor::Refused) return refused();
                continue;
            }
            return logged_in(*user, std::move(password), LoginResult::Outcome::In);
        }
        say(call_text::TOO_MANY_TRIES);
        return refused();
    }

private:
    // The one-time code of a caller the line let in, asked until it is
    // right or the tries are used up; false when the call ends.
    bool code_taken(UserRecord& user) {
        while (!tries_.used_up()) {
            SecondFactor factor = ask_login_code(system_, tries_, user, setup_.claim->node(),
                                                 setup_.peer);
            if (factor == SecondFactor::Passed) return true;
            if (factor == SecondFactor::Refused) return false;
        }
        say(call_text::TOO_MANY_TRIES);
        return false;
    }

    // The registration's own name: asked until it is one nobody has.
    // Nothing when the caller backs out with Esc at the name.
    std::optional<LoginResult> register_asking_name() {
        for (int asked = 0; asked < LOGIN_TRIES;) {
            host_print("%s", call_text::NAME_PROMPT);
            bool escaped = false;
            std::string name =
                trim_blanks(read_login_field(UserRecord::NAME_SIZE - 1, 0, &escaped));
            if (escaped) return std::nullopt;
            if (name.empty()) continue;
            ++asked;
            if (is_new_user_name(name)) {
                say(call_text::NAME_KEPT);
                continue;
            }
            try {
                if (system_.store->find(name)) {
                    say(call_text::NAME_TAKEN);
                    continue;
                }
            } catch (const std::exception& e) {
                log(std::string("Cannot read the users: ") + e.what());
                say(call_text::SYSTEM_ERROR);
                return LoginResult{};
            }
            std::optional<LoginResult> registered = register_user(name);
            if (registered) return *registered;
            asked = 0;  // backed out: the name to register under again
        }
        say(call_text::TOO_MANY_TRIES);
        return refused();
    }

    // The one registration of every line: the question, then the password
    // twice.  Nothing when the caller says no or backs out with Esc at any
    // of its prompts: the name is asked again.
    std::optional<LoginResult> register_user(const std::string& name) {
        host_print("%s", call_text::NEW_USER_QUESTION);
        for (;;) {
            uint8_t key = next_key();
            if (key == 27) {
                if (byte_after_escape() != 0) continue;  // a cursor key or the like
                say("");
                return std::nullopt;
            }
            uint8_t answer = uint8_t(std::toupper(key));
            if (answer == 'N') {
                say("N");
                return std::nullopt;
            }
            if (answer == 'Y') {
                say("Y");
                break;
            }
        }
        show_board_screen(system_, BoardScreen::NewUser);
        std::string password;
        const size_t min_length = size_t(system_.config.min_password_length);
        for (int tries = 0; tries < LOGIN_TRIES; ++tries) {
            bool escaped = false;
            host_print("%s", call_text::NEW_PASSWORD_PROMPT);
            password = read_login_field(MAX_PASSWORD_LENGTH, mask_, &escaped);
            if (escaped) return std::nullopt;
            std::string problem = password_problem(password, min_length);
            if (!problem.empty()) {
                say(problem);
                wipe(password);
                continue;
            }
            host_print("%s", call_text::AGAIN_PROMPT);
            std::string again = read_login_field(MAX_PASSWORD_LENGTH, mask_, &escaped);
            if (escaped) {
                wipe(password);
                return std::nullopt;
            }
            bool same = again == password;
            wipe(again);
            if (same) break;
            say(call_text::PASSWORDS_DIFFER);
            wipe(password);
        }
        if (password.empty()) {
            say(call_text::TOO_MANY_TRIES);
            return refused();
        }
        if (std::string warning = password_warning(password); !warning.empty()) say(warning);
        UserRecord record;
        record.name().assign(name);
        record.set_level(system_.config.new_user_level);
        record.set_user_flags(NEW_USER_FLAGS);
        WindowSize window = setup_.caller_window ? setup_.caller_window() : WindowSize{};
        record.set_screen_width(uint16_t(window.cols > 0 ? window.cols : 80));
        record.set_screen_length(uint16_t(window.rows > 0 ? window.rows : 25));
        UserRecord stored;
        try {
            stored = system_.store->add(record, password, std::time(nullptr));
        } catch (const std::exception& e) {
            wipe(password);
            say(call_text::SYSTEM_ERROR);
            log(std::string("Cannot add a new user: ") + e.what());
            return LoginResult{};
        }
        log("New user " + cp437_to_utf8(name) + " from " + setup_.peer);
        return logged_in(stored, std::move(password), LoginResult::Outcome::NewUser);
    }

    // The password was right: the node is the user's unless the user is on
    // line elsewhere.
    LoginResult logged_in(UserRecord user, std::string password,
                          LoginResult::Outcome outcome) {
        // Every way in passes here (a password, a key, the console), so an
        // expired account is stopped on each.
        uint16_t call_level = 0;
        std::string expired = expired_on(user, std::time(nullptr));
        if (!expired.empty()) {
            std::string name = cp437_to_utf8(user.name().view());
            uint16_t level = system_.config.expired_level;
            if (level == 0) {
                wipe(password);
                host_print(call_text::ACCOUNT_EXPIRED, expired.c_str());
                say("");
                log("Login of " + name + " from " + setup_.peer +
                    " refused: the account expired on " + expired);
                return refused();
            }
            host_print(call_text::ACCOUNT_EXPIRED_LEVEL, expired.c_str());
            say("");
            log("Login of " + name + " from " + setup_.peer + " past the expiration date " +
                expired + ": level " + std::to_string(level) + " for the call");
            call_level = level;
            host_delay(LOGIN_FAILURE_PAUSE_MS);  // a moment to read it
        }
        int other = 0;
        std::string name(user.name().view());
        bool free_here = false;
        try {
            free_here = setup_.claim->set_user(name, &other);
        } catch (const RegistryBusy& e) {
            wipe(password);
            say(call_text::BOARD_BUSY);
            log("Login of " + cp437_to_utf8(name) + " from " + setup_.peer +
                " refused, the board is busy: " + e.what());
            return refused();
        }
        if (!free_here) {
            wipe(password);
            say(format_int(call_text::ON_LINE_ELSEWHERE, other));
            log("Login of " + cp437_to_utf8(name) + " from " + setup_.peer +
                " refused: on line on node " + std::to_string(other));
            return refused();
        }
        if (outcome == LoginResult::Outcome::In) {
            tell_failed_tries(system_, setup_.claim->node(), name);
        }
        LoginResult result;
        result.outcome = outcome;
        result.user = user;
        result.password = std::move(password);
        result.call_level = call_level;
        return result;
    }

    // The caller sees the last words before the line closes.
    LoginResult refused() {
        host_delay(0);
        return {};
    }

    void log(const std::string& line) { system_.log->write(setup_.claim->node(), line); }

    const LoginSetup& setup_;
    System& system_;
    PasswordTries tries_;
    char mask_ = '*';
    std::string preset_;  // code page 437
};

}  // namespace

uint8_t next_key() {
    for (;;) {
        int key = host_peek_key();
        if (key != 0) return uint8_t(key);
    }
}

std::string read_login_field(size_t max_length, char mask, bool* escaped) {
    std::string text;
    int in_sequence = 0;  // 1 after ESC, 2 inside ESC [ or ESC O
    if (escaped != nullptr) *escaped = false;
    for (;;) {
        uint8_t c = next_key();
        if (c == 27 && in_sequence == 0) {
            // An ESC that nothing follows within the library's wait is the
            // Esc key; one followed at once starts a sequence.
            uint8_t follow = byte_after_escape();
            if (follow == 0) {
                if (escaped == nullptr) continue;
                *escaped = true;
                host_print("\r\n");
                return {};
            }
            in_sequence = 1;
            c = follow;
        }
        if (in_sequence == 1) {
            in_sequence = (c == '[' || c == 'O') ? 2 : 0;
            if (in_sequence) continue;
        } else if (in_sequence == 2) {
            if ((c >= '0' && c <= '9') || c == ';') continue;
            in_sequence = 0;
            continue;
        }
        if (c == 27) {
            in_sequence = 1;
            continue;
        }
        if (c == 13) break;
        if (c == 8) {
            if (!text.empty()) {
                text.pop_back();
                host_print("\b \b");
            }
            continue;
        }
        if (c < 32 || c == 127 || text.size() >= max_length) continue;
        text += char(c);
        host_putc(mask != 0 ? mask : char(c));
    }
    host_print("\r\n");
    return text;
}

LoginResult run_login(const LoginSetup& setup) { return Login(setup).run(); }

bool is_new_user_name(std::string_view name) { return name_key(name) == "NEW"; }

std::string expired_on(const UserRecord& user, std::time_t now) {
    RecordDate last = user.expiration_date();
    if (last.day == 0 && last.month == 0 && last.year == 0) return {};
    std::string last_day = iso_date(last, "expiration_date", now);
    std::tm tm{};
    localtime_r(&now, &tm);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    // Both written YYYY-MM-DD: their order is the days' order.
    return std::string(today) > last_day ? last_day : std::string();
}

void tell_failed_tries(System& system, int node, std::string_view name) {
    int missed = 0;
    try {
        missed = system.failures->take_name_failures(name_key(name), std::time(nullptr));
    } catch (const std::exception& e) {
        // The login goes on: the count is a courtesy, not the login's rule.
        system.log->write(node, std::string("Cannot read the failed logins: ") + e.what());
        return;
    }
    if (missed <= 0) return;
    say(format_int(call_text::FAILED_TRIES, missed));
    // A moment to read it before the next screen takes its place.
    host_delay(LOGIN_FAILURE_PAUSE_MS);
}

void PasswordTries::code_failed(std::string_view name, bool replayed) {
    ++failures_;
    system_.log->write(node_, std::string(replayed ? "A code taken before" : "Wrong code") +
                                  " for " + cp437_to_utf8(name) + " from " + peer_ + " (try " +
                                  std::to_string(failures_) + " of " +
                                  std::to_string(LOGIN_TRIES) + ")");
    if (!name_limit_) return;
    try {
        system_.failures->record_name(name_key(name), std::time(nullptr));
    } catch (const std::exception& e) {
        system_.log->write(node_, std::string("Cannot count the failed login: ") + e.what());
    }
}

PasswordTries::PasswordTries(System& system, std::string peer, int node, bool name_limit)
    : system_(system), peer_(std::move(peer)), node_(node), name_limit_(name_limit) {}

bool PasswordTries::address_may_try() {
    if (!system_.failures->blocked(peer_, std::time(nullptr))) return true;
    system_.log->write(node_, "Login refused for " + peer_ + ": too many failed logins");
    return false;
}

std::optional<UserRecord> PasswordTries::check(std::string_view name, std::string_view password) {
    std::time_t tried_at = std::time(nullptr);
    if (!system_.failures->begin_try(peer_, tried_at)) {
        refused_ = true;
        system_.log->write(node_, "Login refused for " + peer_ + ": too many failed logins");
        return std::nullopt;
    }
    // The hash is checked also for a name that does not exist, and for a
    // name past its limit, so the time taken tells neither.
    std::string key = name_key(name);
    std::optional<UserRecord> user;
    bool name_locked = false;
    try {
        name_locked = name_limit_ && !key.empty() && system_.failures->name_blocked(key, tried_at);
        bool right = system_.store->check_password(name, password);
        user = right && !name_locked ? system_.store->find(name) : std::nullopt;
    } catch (...) {
        system_.failures->forgive(peer_, tried_at);  // the store's failure, not the caller's
        throw;
    }
    if (user) {
        system_.failures->forgive(peer_, tried_at);
        return user;
    }
    ++failures_;
    // The account is named when it exists, so that the sysop tells a run
    // of guesses at one user from typing errors; what was typed is never
    // written (a password typed into the name field would be).  The
    // address comes first, where no name can move it.
    std::optional<UserRecord> owner;
    std::string problem;
    try {
        owner = key.empty() ? std::nullopt : system_.store->find(name);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    std::string account =
        owner ? "\"" + cp437_to_utf8(owner->name().view()) + "\"" : std::string(UNKNOWN_ACCOUNT);
    system_.log->write(node_, "Failed login from " + peer_ + " for " + account + " (try " +
                                  std::to_string(failures_) + " of " +
                                  std::to_string(LOGIN_TRIES) + ")");
    if (!problem.empty()) {
        system_.log->write(node_, "Cannot count the failed login: " + problem);
        return std::nullopt;
    }
    // Only a stored user's name is counted: what anyone types is not
    // kept, and the caller's answer is the same either way.  The console
    // is outside the rule both ways.
    try {
        if (owner && name_limit_ && name_locked) {
            system_.log->write(node_, "Password login for " + cp437_to_utf8(owner->name().view()) +
                                          " from " + peer_ +
                                          " refused: too many failed logins for the name");
        } else if (owner && name_limit_) {
            system_.failures->record_name(name_key(owner->name().view()), tried_at);
        }
    } catch (const std::exception& e) {
        system_.log->write(node_, std::string("Cannot count the failed login: ") + e.what());
    }
    return std::nullopt;
}
