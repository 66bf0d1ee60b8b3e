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
// minute is turned away before the name; a user on line elsewhere is
// refused with that node's number; with `[login] allow_new_users` an
// unknown name may register.  The log gets one line per failure ("Failed
// login from ADDRESS (try N of 3)"), which names neither the user nor
// anything typed: a password typed into the name field must not end up
// there.  The grace time and the line's other limits are the call's
// (session/call_backend.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/records.h"

struct SystemFiles;
class NodeClaim;

// What the line knows of the caller's terminal; 0 and empty for what it
// does not know.
struct CallerTerminal {
    std::string type;
    int width = 0;
    int height = 0;
};

struct LoginSetup {
    SystemFiles* system = nullptr;
    NodeClaim* claim = nullptr;  // named for the user once the password is right
    std::string peer;            // the address the failure limit counts, as logged
    std::string preset_name;     // UTF-8 (the console's --user); empty: asked
    // With a preset name, the password the sysop has just chosen on this
    // terminal (code page 437): checked without asking for it.
    std::string known_password;
    // Asked when a new user registers, for the record's screen size
    // (80 x 25 where the line does not know).
    std::function<CallerTerminal()> caller_terminal;
};

struct LoginResult {
    enum class Outcome { In, NewUser, Refused };
    Outcome outcome = Outcome::Refused;
    UserRecord user;       // as stored, when in
    std::string password;  // code page 437, for the run only; wiped by the caller
};

// Tries and the pause after a failure.
inline constexpr int LOGIN_TRIES = 3;
inline constexpr uint32_t LOGIN_FAILURE_PAUSE_MS = 2000;

// Runs the login with the active host's services.
LoginResult run_login(const LoginSetup& setup);

// One line of input with the active host's services: printable
// characters, Backspace and Enter; `mask` is shown instead of each
// character when it is not 0.  Cursor keys and other sequences are passed
// over; past `max_length` characters nothing more is taken.
std::string read_login_field(size_t max_length, char mask);

// The next key, through the host's pacing.
uint8_t next_key();
