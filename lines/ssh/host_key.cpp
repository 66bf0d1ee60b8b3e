/*
 * Loads the system's Ed25519 host key, generating and storing one first if the file is absent. A
 * fresh key passes through the same mode check, import and type check as an old one, so the key
 * returned has been read back from disk. Failures throw with the path in front.
 */
#include "lines/ssh/host_key.h"

#include <libssh/libssh.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "system/private_file.h"

std::string host_key_path(const std::string& system_dir) {
    return system_dir + "/ssh_host_ed25519_key";
}

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

void make_host_key(const std::string& path) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) fail(path, "cannot make a key");
    SshKey owned(key);
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
        fail(path, "cannot write the key");
    }
    std::string copy(text);
    // Wiped before the free, while copy still gives the length.
    std::memset(text, 0, copy.size());
    ssh_string_free_char(text);
    write_private_file(path, copy + (copy.empty() || copy.back() == '\n' ? "" : "\n"));
    std::memset(copy.data(), 0, copy.size());
}

}  // namespace

HostKey load_or_create_host_key(const std::string& system_dir) {
    std::string path = host_key_path(system_dir);
    HostKey result;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file leads to a new key; an error such as EACCES throws instead.
        if (errno != ENOENT) fail(path, std::strerror(errno));
        make_host_key(path);
        result.created = true;
        if (::stat(path.c_str(), &st) != 0) fail(path, std::strerror(errno));
    }
    // Mode 0640 & 077 leaves 040 and is refused; 0600 leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
        fail(path, "others than its owner may read it; chmod 600 it");
    }
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        fail(path, "not a private key that can be read without a passphrase");
    }
    // Owned before the type check, so that a throw frees it.
    result.key = SshKey(key);
    if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) fail(path, "not an Ed25519 key");
    return result;
}

std::string host_key_description(ssh_key_struct* key) {
    return key_kind(key) + " " + key_fingerprint(key);
}
