// The login's rules reached through SSH, before the channel opens: the SSH
// user name is the caller's name, the password method and
// keyboard-interactive both go through the login's own password check
// (three tries per connection, failures counted per address with every
// other line's, the same log lines), a stored key lets its user in
// without a password, and `new` is let in with nothing asked, for the
// registration inside the channel.  The node claim and its refusal come
// after, in the channel, as on every line.
//
// Each public key offered counts among the address's failed logins (a key
// tells whether it belongs to a name without a signature), and more than
// [ssh] max_key_offers in one connection end it.  A user name with a
// control character in it (a NUL among them) is nobody's: the connection
// ends at once, logged.
//
// A caller with one-time codes gives the password (or the key) first and
// gets a partial success; keyboard-interactive then asks "Code:".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "host/records.h"
#include "lines/ssh/ssh_connection.h"
#include "call/login.h"

struct System;

class SshLogin final : public SshGatekeeper {
public:
    SshLogin(System& system, std::string peer_host, int node);
    ~SshLogin() override;

    Verdict password(const std::string& user, std::string_view password) override;
    bool key(const std::string& user, ssh_key_struct* key, bool signed_) override;
    bool nothing(const std::string& user) override;
    // A caller with one-time codes owes a code after the password, and
    // after a key unless [login] totp_with_keys is false.  Where none is
    // owed, the call's login asks none either.
    bool code_needed(const std::string& user, bool by_key) override;
    // The code through the login's own check and count: a wrong one is a
    // failed login, three end the connection.
    Verdict code(const std::string& user, std::string_view typed) override;
    bool may_try() override;
    std::string hang_up_reason() override { return reason_; }

    // The caller as the connection let it in, for the call's login.
    LineLogin& line_login() { return login_; }

    static constexpr int FAILURE_PAUSE_MS = int(LOGIN_FAILURE_PAUSE_MS);

private:
    // The stored user an SSH name means: as typed, else with '_' as blanks.
    std::optional<UserRecord> find(const std::string& user_utf8);
    // True, logged and the reason set, for a name with a control character.
    bool name_refused(const std::string& user);
    // The last offer counted among the address's failures, or taken back.
    void count_offer(bool count);

    System& system_;
    int node_;
    PasswordTries tries_;
    std::string peer_;
    std::string reason_;
    LineLogin login_;
    int key_offers_ = 0;
    std::time_t last_offer_ = 0;  // when the last key was counted
};
