// The system's SSH host key: one Ed25519 key in the system directory,
// made when it is missing and readable by its owner only.  Callers'
// clients remember it, so it is never replaced behind the sysop's back.
#pragma once

#include <string>

#include "lines/ssh/ssh_keys.h"

std::string host_key_path(const std::string& system_dir);

struct HostKey {
    SshKey key;
    bool created = false;  // made just now
};

// Loads the host key, making it first when the file does not exist.
// Throws std::runtime_error when it cannot be read or made, or when others
// than its owner may read it.
HostKey load_or_create_host_key(const std::string& system_dir);

// "ED25519 SHA256:...", as OpenSSH shows the key to a caller.
std::string host_key_description(ssh_key_struct* key);
