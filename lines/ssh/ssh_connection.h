// One caller's SSH connection on the server side (libssh): the key
// exchange, the authentication, and the one session channel with its
// terminal.
//
// Only current algorithms are offered: no SHA-1 in signatures, key
// exchange or MACs, no CBC ciphers, an Ed25519 host key.  Whether a caller
// may in is not decided here: each attempt goes to the gatekeeper, which
// knows the store and its rules.  Nothing but one interactive session is
// granted: no commands, no subsystems (sftp), no forwarding of ports,
// agents or X11.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/monotonic_clock.h"
#include "base/unique_fd.h"
#include "term/window_size.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_event_struct;
struct ssh_key_struct;
struct ssh_message_struct;

// What the connection asks the system while a caller authenticates.
class SshGatekeeper {
public:
    virtual ~SshGatekeeper() = default;

    enum class Verdict {
        In,      // the caller is in
        Out,     // not this time; the client may try again
        HangUp,  // no more tries on this connection; hang_up_reason() says why
    };
    // A password, from the password method or keyboard-interactive;
    // `user` is the SSH user name (UTF-8).
    virtual Verdict password(const std::string& user, std::string_view password) = 0;
    // A public key the client offers (`signed_` false) or has signed with.
    // A key that is not accepted is no failed password: clients offer
    // every key they have.  After a refusal may_try() says whether the
    // connection goes on.
    virtual bool key(const std::string& user, ssh_key_struct* key, bool signed_) = 0;
    // The "none" method: true lets the user in with nothing asked; after
    // a refusal may_try() says whether the connection goes on.
    virtual bool nothing(const std::string& user) = 0;
    // After a right password or a signed key: whether the user also gives
    // a one-time code, asked by keyboard-interactive ("Code:") after a
    // partial success.  False lets the user in on the first factor.
    virtual bool code_needed(const std::string& /*user*/, bool /*by_key*/) { return false; }
    // The code answered for the user whose first factor was right.
    virtual Verdict code(const std::string& /*user*/, std::string_view /*typed*/) {
        return Verdict::Out;
    }
    // Asked before each attempt; false hangs up with hang_up_reason()
    // (an address with too many failures).
    virtual bool may_try() = 0;
    virtual std::string hang_up_reason() = 0;
};

class SshConnection {
public:
    // On the one clock of every wait: the grace time of the call.
    using Deadline = MonotonicClock::time_point;
    using StopFn = bool (*)();

    // Takes the connected socket.
    SshConnection(int fd, SshGatekeeper& gate);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Banner and key exchange with `host_key` (which is copied); false with
    // error() when it failed or `deadline` passed.
    bool key_exchange(ssh_key_struct* host_key, Deadline deadline, StopFn stop);

    enum class Opened {
        Shell,     // authenticated, a session channel with a shell
        HungUp,    // the gatekeeper hung up
        Refused,   // the client wanted what we do not offer; it was told
        Closed,    // the client went away
        TimedOut,  // the deadline passed
        Stopped,   // `stop` said so
    };
    // Authentication and the channel's requests until the caller has a
    // shell, or not.
    Opened open_shell(Deadline deadline, StopFn stop);

    // The user name the caller got in with (UTF-8).
    const std::string& user() const { return user_; }
    bool by_key() const { return by_key_; }
    // The caller's terminal type from the pty request ("xterm-256color";
    // empty without a pty), and its window, bounded as it comes, from the
    // pty request and every window change after it.
    const std::string& terminal_type() const { return terminal_type_; }
    WindowSize window() const { return window_; }
    const std::string& error() const { return error_; }
    int fd() const { return fd_.get(); }

    // --- the channel, once the shell runs

    // Sends data to the caller; false once the line is gone.
    bool write(std::string_view bytes);
    // Processes what has arrived (data, window changes, the end), without
    // waiting.
    void pump();
    // What the caller typed and has not been taken yet, also while a
    // write waited for room; the line takes it after each pump and keeps
    // the cap (lines/base/fd_line.h).
    std::string& input() { return input_; }
    bool gone() const;
    // When the caller last sent data, on the one clock; connect time before any.
    MonotonicClock::time_point last_data() const { return last_data_; }

    // Ends the connection: with a channel, its exit status and close after
    // `message` (when not empty) on the caller's screen; before that, the
    // message goes with the disconnect.
    void hang_up(std::string_view message);

private:
    struct Callbacks;
    // The libssh answer to a verdict on `user`.
    int answer(const std::string& user, SshGatekeeper::Verdict verdict);

    UniqueFd fd_;  // until the session has it
    SshGatekeeper& gate_;
    ssh_session_struct* session_ = nullptr;
    ssh_event_struct* event_ = nullptr;
    ssh_channel_struct* channel_ = nullptr;
    Callbacks* callbacks_ = nullptr;

    std::string user_;
    std::string kbdint_user_;
    bool by_key_ = false;
    // The user whose first factor was right and who owes a code, and how
    // the first factor came; whether the keyboard-interactive round under
    // way asks for it.
    std::string code_user_;
    bool code_by_key_ = false;
    bool kbdint_code_ = false;
    bool shell_ = false;
    bool hung_up_ = false;
    std::string refusal_;  // a request granted only to say no
    int exit_status_ = 0;
    bool closed_ = false;
    std::string terminal_type_;
    WindowSize window_;
    std::string input_;
    MonotonicClock::time_point last_data_{};
    std::string error_;
};
