// The host key: made once with mode 0600, the same key ever after, and
// refused when others may read it.
#include "lines/ssh/host_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

// Each test runs load_or_create_host_key several times on its own temporary directory, so the
// first call has to make the file and later ones have to cope with what they find there. Two loads
// are compared through host_key_description, and ssh-keygen then has to show the same fingerprint
// from the file alone.
TEST(HostKey, MadeOnceOwnerOnlyAndTheSameAfterwards) {
    TempDir dir;
    HostKey first = load_or_create_host_key(dir.path);
    EXPECT_TRUE(first.created);
    struct stat st {};
    ASSERT_EQ(::stat(host_key_path(dir.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string description = host_key_description(first.key.get());
    EXPECT_EQ(description.rfind("ED25519 SHA256:", 0), 0u) << description;

    HostKey again = load_or_create_host_key(dir.path);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(host_key_description(again.key.get()), description);
    // OpenSSH reads the file as the same key.
    std::string command = "ssh-keygen -l -E sha256 -f " + host_key_path(dir.path) + " > " +
                          dir / "shown";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // "ED25519 " is eight characters, so substr(8) leaves "SHA256:" and the digest, the part
    // ssh-keygen prints too.
    EXPECT_NE(read_file(dir / "shown").find(description.substr(8)), std::string::npos)
        << read_file(dir / "shown");
}

TEST(HostKey, RefusedWhenOthersMayReadItOrItIsNoKey) {
    TempDir dir;
    load_or_create_host_key(dir.path);
    ::chmod(host_key_path(dir.path).c_str(), 0644);
    EXPECT_THROW(load_or_create_host_key(dir.path), std::runtime_error);
    // With the mode put back to 0600 below, the second refusal can only come from the content.
    write_file(host_key_path(dir.path), "not a key\n");
    ::chmod(host_key_path(dir.path).c_str(), 0600);
    EXPECT_THROW(load_or_create_host_key(dir.path), std::runtime_error);
}
