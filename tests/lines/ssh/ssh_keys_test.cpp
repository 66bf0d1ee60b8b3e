// Public key lines and fingerprints, against what OpenSSH's own tools say
// about keys they made.
#include "lines/ssh/ssh_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Collects the standard output of a shell command and drops its exit status. If popen fails the
// result is an empty string, so a caller that searches the text fails its own expectation with a
// readable message.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// A key made by ssh-keygen: its public line.
std::string make_key(const TempDir& dir, const std::string& name, const std::string& type) {
    std::string path = dir / name;
    // The empty -N keeps ssh-keygen from stopping to ask for a passphrase. The -C text holds
    // spaces on purpose: the parser must take everything after the base64 as the comment, not just
    // its first word.
    std::string command = "ssh-keygen -q -t " + type + " -N '' -C 'Anna at home' -f " + path;
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and this function
    // returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(path + ".pub");
}

}  // namespace

TEST(SshKeys, KeysOfEveryAcceptedKindParseWithTheFingerprintOpenSshShows) {
    TempDir dir;
    struct Case {
        const char* keygen_type;
        const char* type;
        const char* kind;
    } cases[] = {
        {"ed25519", "ssh-ed25519", "ED25519"},
        {"ecdsa", "ecdsa-sha2-nistp256", "ECDSA"},
        {"rsa", "ssh-rsa", "RSA"},
    };
    for (const Case& c : cases) {
        std::string line = make_key(dir, c.keygen_type, c.keygen_type);
        std::string error;
        auto key = parse_public_key(line, error);
        ASSERT_TRUE(key) << c.type << ": " << error;
        EXPECT_EQ(key->type, c.type);
        EXPECT_EQ(key->comment, "Anna at home") << c.type;
        SshKey parsed = import_public_key(key->type, key->base64);
        ASSERT_TRUE(parsed) << c.type;
        EXPECT_EQ(key_kind(parsed.get()), c.kind);
        // "256 SHA256:... Anna at home (ED25519)"
        std::string shown =
            command_output("ssh-keygen -l -E sha256 -f " + dir / c.keygen_type + ".pub");
        std::string fingerprint = key_fingerprint(parsed.get());
        EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
        // The spaces on both sides make the fingerprint match as a whole field, so a shortened one
        // does not pass.
        EXPECT_NE(shown.find(" " + fingerprint + " "), std::string::npos)
            << c.type << ": " << fingerprint << " vs " << shown;
        // The system's own reading of the line, without libssh, says the same.
        EXPECT_EQ(public_key_fingerprint(key->base64), fingerprint) << c.type;
        EXPECT_EQ(public_key_kind(key->type), c.kind);
    }
}

TEST(SshKeys, LinesWithoutAKeyOfOursAreRefusedWithAReason) {
    TempDir dir;
    std::string good = make_key(dir, "k", "ed25519");
    // From "ssh-ed25519 <base64> Anna at home" this drops the type, and the next line cuts at the
    // following space.
    std::string base64 = good.substr(good.find(' ') + 1);
    base64 = base64.substr(0, base64.find(' '));
    struct Case {
        std::string line;
        const char* reason;
    } cases[] = {
        {"", "not a public key line"},
        {"ssh-ed25519", "not a public key line"},
        {"from=\"10.0.0.1\" ssh-ed25519 " + base64, "options before the key"},
        {"ssh-dss " + base64, "ssh-dss are not accepted"},
        {"ssh-ed25519-cert-v01@openssh.com " + base64, "are not accepted"},
        {"ssh-ed25519 AAAA%%%%", "damaged"},
        {"ssh-rsa " + base64, "damaged"},  // an Ed25519 key called RSA
        {"ssh-ed25519 " + base64.substr(0, base64.size() - 8), "damaged"},
    };
    // The shortened row loses 8 base64 characters, which is 6 bytes. What remains still decodes,
    // but the key's inner length field promises 32 bytes and only 26 follow.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_public_key(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
    std::string error;
    // A line without a comment, ended the Windows way: neither the CR nor the LF may end up in the
    // comment.
    auto bare = parse_public_key("ssh-ed25519 " + base64 + "\r\n", error);
    ASSERT_TRUE(bare) << error;
    EXPECT_EQ(bare->comment, "");
}
