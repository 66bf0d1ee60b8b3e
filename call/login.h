// The login, the same on every line.  It is one of the session host's own
// screens (run inside SessionHost::run_screen), so what it says goes out
// through the caller's terminal like any screen: plain text to a TTY
// caller, ANSI to the rest, the console included.
//
//   Welcome to Pelorand BBS, node 1.
//   Name: Anna Berg                  (not asked with a preset name)
//   Password: ******
//   Wrong name or password.          a pause, then the name again; with a
//                                    preset name the password again
//   Three wrong tries. Goodbye!      after the third
//
// An address that failed `[login] failures_per_minute` times within the
// minute is turned away before the name and at every password, which is
// counted before it is checked; a user on line elsewhere is
// refused with that node's number; with `[login] allow_new_users` an
// unknown name may register, and the name "new" asks for the name to
// register under.  The log gets one line per failure ("Failed login from
// ADDRESS for "NAME" (try N of 3)", "for an unknown name" where nobody has
// the name), which never holds what was typed: a password typed into the
// name field must not end up there.  The grace time and the line's other limits are the call's
// (call/call_backend.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/records.h"
#include "term/window_size.h"

struct System;
class NodeClaim;

// A caller the line has let in already (SSH checks the password, or a key,
// before the channel opens): the login asks nothing, names the node for
// the user or refuses a user on line elsewhere, and logs as for any login.
struct LineLogin {
    enum class Kind { Nobody, User, NewUser };
    Kind kind = Kind::Nobody;
    UserRecord user;       // Kind::User, as stored
    std::string password;  // code page 437; HOST_KEPT_PASSWORD after a key
    // The line asked for the one-time code itself (SSH's
    // keyboard-interactive), or needs none: the login asks no "Code:".
    bool code_checked = false;
};

struct LoginSetup {
    System* system = nullptr;
    NodeClaim* claim = nullptr;  // named for the user once the password is right
    std::string peer;            // the address the failure limit counts, as logged
    std::string preset_name;     // UTF-8 (the console's --user); empty: asked
    // With a preset name, the password the sysop has just chosen on this
    // terminal (code page 437): checked without asking for it.
    std::string known_password;
    // The window the line reports, asked when a new user registers, for
    // the record's screen size (80 x 25 where the line does not know).
    std::function<WindowSize()> caller_window;
    // Set by a line that let the caller in itself; NewUser goes straight
    // to the registration.
    LineLogin* line_login = nullptr;
    // The sysop at the machine's own terminal: the limit per name, which
    // stops guessing from afar, does not lock the board's owner out.
    bool local = false;
};

struct LoginResult {
    enum class Outcome { In, NewUser, Refused };
    Outcome outcome = Outcome::Refused;
    UserRecord user;       // as stored, when in
    std::string password;  // code page 437, for the run only; wiped by the caller
    // The level the call runs at instead of the record's (which keeps its
    // own): `[login] expired_level` for a user past the expiration date;
    // 0 for the record's.
    uint16_t call_level = 0;
};

// The expiration date (the last day allowed) as YYYY-MM-DD when it has
// passed at `now` in the board's local time; empty when it has not or the
// record has none.
std::string expired_on(const UserRecord& user, std::time_t now);

// Tries and the pause after a failure.
inline constexpr int LOGIN_TRIES = 3;
inline constexpr uint32_t LOGIN_FAILURE_PAUSE_MS = 2000;

// The name that asks for the registration instead of a login, where new
// users are allowed; nobody can register under it then.
inline constexpr std::string_view NEW_USER_NAME = "new";
bool is_new_user_name(std::string_view name_cp437);

// What a failed login's log line says for a name nobody has.
inline constexpr std::string_view UNKNOWN_ACCOUNT = "an unknown name";

// The password check of every login, whoever asks for the password: the
// address's failure limit, the check against the store (which takes the
// hash's time also for a name that does not exist), and each failure
// counted for the address and logged as "Failed login from ADDRESS for
// "NAME" (try N of 3)" with the stored user's name, or "for an unknown
// name": never what was typed (contrib/pelorand.fail2ban matches it).
//
// Each wrong password for a stored user counts for the name too, from
// whatever address; past [login] failures_per_name_per_hour the name's
// passwords are no longer checked (the caller reads the same "Wrong name
// or password."), while keys and the console go on letting the owner in.
class PasswordTries {
public:
    // `name_limit` false: the console's login, which the name's limit
    // leaves alone.
    PasswordTries(System& system, std::string peer, int node, bool name_limit = true);

    // False, logged, when the address has failed too often of late.
    bool address_may_try();
    // The user when the name (code page 437) has that password; nothing,
    // the failure counted, otherwise.  The try is counted before the hash
    // is checked, so that connections waiting at the prompt together get
    // no more checks than the address's limit: past it nothing is checked,
    // nothing is returned and address_refused() says so.
    std::optional<UserRecord> check(std::string_view name, std::string_view password);
    bool address_refused() const { return refused_; }
    // A wrong one-time code after the right password (`replayed`: a right
    // code taken before), counted by the caller for the address: a failed
    // try like a wrong password, logged with the name, counted for it.
    void code_failed(std::string_view name_cp437, bool replayed);
    int failures() const { return failures_; }
    bool used_up() const { return failures_ >= LOGIN_TRIES; }

private:
    System& system_;
    std::string peer_;
    int node_;
    bool name_limit_;
    int failures_ = 0;
    bool refused_ = false;
};

// Takes the failed tries for the user's name that its owner has not been
// told of, and tells them ("N failed tries since your last call").
void tell_failed_tries(System& system, int node, std::string_view name_cp437);

// Runs the login with the active host's services.
LoginResult run_login(const LoginSetup& setup);

// One line of input with the active host's services: printable
// characters, Backspace and Enter; `mask` is shown instead of each
// character when it is not 0.  Cursor keys and other sequences are passed
// over; past `max_length` characters nothing more is taken.  With
// `escaped`, a lone Esc (an ESC that no byte follows within the screen
// library's ESC wait) ends the field, empty, and sets it; without, Esc is
// passed over too.
std::string read_login_field(size_t max_length, char mask, bool* escaped = nullptr);

// The next key, through the host's pacing.
uint8_t next_key();
