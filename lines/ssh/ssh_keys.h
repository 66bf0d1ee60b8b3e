// SSH keys as the SSH line compares them: a libssh key that frees itself,
// OpenSSH's fingerprint text of a libssh key.  The public key lines of an
// authorized_keys file are the system's (system/public_keys.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "system/public_keys.h"

struct ssh_key_struct;

class SshKey {
public:
    SshKey() = default;
    explicit SshKey(ssh_key_struct* key) : key_(key) {}
    ~SshKey();
    SshKey(SshKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    SshKey& operator=(SshKey&& other) noexcept;
    SshKey(const SshKey&) = delete;
    SshKey& operator=(const SshKey&) = delete;

    ssh_key_struct* get() const { return key_; }
    // Gives the key up to whoever frees it from now on.
    ssh_key_struct* release() { return std::exchange(key_, nullptr); }
    explicit operator bool() const { return key_ != nullptr; }

private:
    ssh_key_struct* key_ = nullptr;
};

// "SHA256:" and the unpadded base64 of the public key's hash, as OpenSSH
// shows a key; empty for no key.
std::string key_fingerprint(ssh_key_struct* key);
// The kind of key as OpenSSH names it in brackets: "ED25519", "RSA", ...
std::string key_kind(ssh_key_struct* key);

// The libssh key of a stored one; an empty key when it does not parse.
SshKey import_public_key(const std::string& type, const std::string& base64);
