// One call over any line, the same for the console and for every line a
// caller comes in by: a node (claimed here, or given by a line that had to
// claim it first), a word about a window smaller than the form, the
// login, then the host's menu (P the profile editor, W who is on line, G
// goodbye) or, on the console, the editor once and the end after Esc.
// The call ends on a dropped line, at the grace time during the login,
// after the configuration's inactivity_seconds without a key, when the
// day's time is used up, and when the line says stop; the caller is told
// why in one line and the log gets it.  A connection from an address
// that holds `[login] connections_per_address` places in the login
// already is told so and goes (the console's address is its own word, so
// it counts apart from every line's); on a line whose server counts them
// from the accept (see CallOptions::login_over) it never gets this far.  A logged-in call is counted
// (SystemBackend::begin and end) and its record saved however it ends;
// a save that fails ends it as the session host's policy says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "call/call_backend.h"
#include "call/login.h"
#include "session/screen_recorder.h"
#include "session/session_host.h"
#include "system/system.h"
#include "term/terminal.h"

struct CallOptions {
    // The way the caller came in, as the sysop's tools name it: console,
    // telnet, SSH, web.
    std::string line_name = "console";
    // The caller's address, counted by the failure limit and named in the
    // log (the console's is a fixed word).
    std::string peer;
    // The console's --user: the name is not asked, and after a failure
    // only the password is asked again.  UTF-8.
    std::string preset_name;
    // With the preset name, the password just chosen on the console's
    // first run: the sysop is not asked for it again.  Code page 437.
    std::string known_password;
    // A caller the line let in itself (SSH): no name or password asked.
    LineLogin* line_login = nullptr;
    // The node server says the calls that end inside the login with nothing
    // in the log (CallResult::ended_in_login), summarised per address: the
    // call writes no line of its own for them.
    bool server_summarises_login_ends = false;
    // The host's menu after the login; without it the editor runs once and
    // the call ends (the console).
    bool menu = true;
    // The caller's own character set (menu entry T) may win over the
    // probe's: a line whose sysop fixed none (telnet, SSH).
    bool charset_choosable = false;
    // The login in ANSI (a terminal that answered the probe), else as
    // plain text; afterwards the record's flags decide.
    bool ansi = true;
    // Bytes the caller sent before the call (typed during the probe).
    std::string typeahead;
    // The caller's terminal type as the line knows it (empty: it does not),
    // asked when it is needed (a telnet client tells it during the first
    // seconds), for the log's login line.  The window is the line's own.
    std::function<std::string()> terminal_type;
    uint32_t baud = 0;  // the data block's
    // The line's own test at every poll (see CallBackend::LineGoing).
    CallBackend::LineGoing keep_going;
    // Data bytes the line carried before the call, where the screen
    // recorder's offsets start.
    uint64_t sent_before = 0;
    // The screens as they went out; none: the test dump when the
    // environment asks for it (session/screen_dump.h).
    ScreenRecorder* recorder = nullptr;
    // The host's clock; none: the real one.
    SessionClock* clock = nullptr;
    // Set by a line whose server counts the connection among its address's
    // connections in the login from the accept: told when the login is
    // over, and the call takes no place of its own in that count.  Unset
    // (the console, the web), the call holds a place of `system.logins`.
    std::function<void()> login_over;
};

struct CallResult {
    enum class Outcome {
        Done,         // the caller left, or a limit ended the call after the login
        LoginFailed,  // refused, or ended before the login was done
        NoFreeNode,
        LineDropped,
        SaveFailed,   // a change could not be saved, which ended the call
        TooManyConnections,  // the address holds every place in the login it may
    };
    Outcome outcome = Outcome::Done;
    int node = 0;
    std::string save_error;  // why, for SaveFailed
    // Nobody logged in, no password was given wrong, and the call wrote no
    // line: a caller who hung up at the name, or whose login time ran out.
    bool ended_in_login = false;
};

// Runs the whole call on the line; `claim` is the node when the line has
// taken it already.
CallResult run_call(System& system, Line& line, Terminal& terminal,
                    const CallOptions& options, std::unique_ptr<NodeClaim> claim = nullptr);
