// The login's rules reached through SSH: the SSH user name is the caller's
// name, the password method and keyboard-interactive both check it
// against the store, three tries per connection, failures counted per
// address with telnet's, the user's stored keys, and `new` for
// registration.  What the caller typed is never logged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/records.h"
#include "lines/ssh/ssh_connection.h"

struct SystemFiles;

// The SSH user name that asks for the registration.
inline constexpr std::string_view NEW_USER_NAME = "new";

class SshLogin final : public SshGatekeeper {
public:
    SshLogin(SystemFiles& files, std::string peer_host, int node);

    Verdict password(const std::string& user, std::string_view password) override;
    bool key(const std::string& user, ssh_key_struct* key) override;
    bool nothing(const std::string& user) override;
    bool may_try() override;
    std::string hang_up_reason() override { return reason_; }

    // The store's record of the caller who got in (nothing for `new`).
    std::optional<UserRecord>& user() { return user_; }
    // The password that let the caller in (code page 437), for the run;
    // empty after a key login.  Wiped by the destructor.
    std::string& password() { return password_; }
    ~SshLogin() override;

    static constexpr int MAX_TRIES = 3;
    static constexpr int FAILURE_PAUSE_MS = 2000;
    int failed_tries() const { return tries_; }

private:
    // The stored user an SSH name means: as typed, else with '_' as blanks.
    std::optional<UserRecord> find(const std::string& user_utf8);
    void log(const std::string& line);

    SystemFiles& files_;
    std::string peer_host_;
    int node_;
    int tries_ = 0;
    std::string reason_;
    std::optional<UserRecord> user_;
    std::string password_;
};
