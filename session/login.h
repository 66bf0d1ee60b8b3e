// The login: "Name: " (unless the name is known already), then
// "Password: " with every typed character shown as the mask character,
// three tries at the password, each asking for it again.
//
// It talks to the caller's line directly, before any session screen
// exists; the terminal is to be repainted fully afterwards
// (Terminal::invalidate()).  The console and the telnet nodes share it;
// the telnet node adds its own rules (grace time, failures per peer, new
// users) through the options.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/session_host.h"
#include "term/terminal.h"
#include "host/records.h"

class UserStore;
class SystemLog;
class NodeClaim;

struct LoginOptions {
    std::string preset_name;      // UTF-8; empty: ask "Name: "
    int tries = 3;                // at the password
    uint8_t mask_char = '*';      // code page 437
    Charset charset = Charset::Utf8;
    int node = 0;                 // for the log
    // When the login must be over (the telnet grace time); none: no limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Said after each wrong password; returns false to stop trying (the
    // telnet node's failures per peer).
    std::function<bool()> after_failure;
    // Asked while waiting for input; false ends the login as if the line
    // had dropped (a signal to stop).
    std::function<bool()> keep_going;
};

struct LoginResult {
    enum class Outcome { Ok, Failed, LineDropped, TimedOut, OnLineElsewhere };
    Outcome outcome = Outcome::Failed;
    UserRecord user;          // with the password for the run, when Ok
    std::string password;     // code page 437, for the run only; wiped by the caller
    int other_node = 0;       // for OnLineElsewhere
};

// Runs the login on the line.  The claim, when given, is named for the user
// once the password is right; a user on line elsewhere is refused.
LoginResult run_login(Line& channel, UserStore& store, SystemLog& log,
                      const LoginOptions& options, NodeClaim* claim = nullptr);

// What has arrived on the line but belongs to the next prompt (a caller
// who types ahead, a CR whose LF comes in the next packet).
struct LoginInput {
    std::string pending;
    bool skip_lf = false;
};

// Reads one line from the caller with echo (or the mask) and Backspace;
// nothing when the line dropped or the deadline passed.  `max_length`
// counts code page 437 characters.
std::optional<std::string> read_login_line(
    Line& channel, LoginInput& input, Charset charset, size_t max_length, bool masked,
    uint8_t mask,
    std::optional<std::chrono::steady_clock::time_point> deadline, bool* timed_out = nullptr,
    const std::function<bool()>& keep_going = {});
