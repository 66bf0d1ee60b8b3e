// The public key lines of an authorized_keys file as the system keeps and
// shows them, without an SSH library: a line read and its key's data
// checked, the fingerprint as OpenSSH shows it, the kind's name.  The
// SSH line compares the keys themselves; the sysop's commands and the
// caller's own key screen need no more than this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// One key of an authorized_keys file: "TYPE BASE64 [COMMENT]".
struct PublicKeyText {
    std::string type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    std::string base64;   // the key's wire form, as written
    std::string comment;  // UTF-8, may be empty
};

// Reads one line; nothing, with the reason in `error`, when it holds no key
// of a kind that callers may log in with (DSA keys and certificates are
// refused, as OpenSSH refuses them today) or its data is damaged.
std::optional<PublicKeyText> parse_public_key(std::string_view line, std::string& error);

// "SHA256:" and the unpadded base64 of the key's wire form's hash, as
// OpenSSH shows a key; empty for data that is no base64.
std::string public_key_fingerprint(std::string_view base64);

// The kind as OpenSSH names it in brackets: "ED25519", "RSA", ...; "?"
// for a type that is none of ours.
std::string public_key_kind(std::string_view type);
