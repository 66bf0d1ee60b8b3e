// `init`'s host key and `user key add|list|remove`, run as the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/support/system_dir.h"

namespace {

struct KeyCommands : ::testing::Test, SystemDir {
    CommandResult made;  // the init's result
    void SetUp() override {
        made = init();
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(pel({"user", "add", "Anna Berg", "--password-stdin"}, "pw-anna\n").status, 0);
    }
    // A key made by ssh-keygen; its public line.
    std::string make_key(const std::string& name, const std::string& comment) {
        std::string command = "ssh-keygen -q -t ed25519 -N '' -C '" + comment + "' -f " +
                              dir / name;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_file(dir / (name + ".pub"));
    }
    // "SHA256:..." as ssh-keygen shows the key in a file.
    std::string fingerprint(const std::string& path) {
        std::string command = "ssh-keygen -l -E sha256 -f " + path + " > " + dir / "fp";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::string shown = read_file(dir / "fp");
        size_t at = shown.find("SHA256:");
        return at == std::string::npos ? "" : shown.substr(at, shown.find(' ', at) - at);
    }
};

}  // namespace

TEST_F(KeyCommands, InitMakesTheHostKeyOwnerOnlyAndShowsItsFingerprint) {
    std::string path = sys + "/ssh_host_ed25519_key";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string shown = fingerprint(path);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(made.out.find("SSH host key ED25519 " + shown), std::string::npos) << made.out;
}

TEST_F(KeyCommands, AddListAndRemoveByNumber) {
    make_key("laptop", "anna on the laptop");
    std::string phone = make_key("phone", "anna on the phone");
    CommandResult added = pel({"user", "key", "add", "anna berg", dir / "laptop.pub"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("Added key 1 for \"Anna Berg\": ED25519  " +
                             fingerprint(dir / "laptop.pub") + "  anna on the laptop"),
              std::string::npos)
        << added.out;
    CommandResult from_stdin = pel({"user", "key", "add", "Anna Berg", "-"}, phone);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_NE(from_stdin.out.find("Added key 2"), std::string::npos) << from_stdin.out;

    CommandResult again = pel({"user", "key", "add", "Anna Berg", dir / "laptop.pub"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("has that key already"), std::string::npos) << again.err;

    CommandResult list = pel({"user", "key", "list", "Anna Berg"});
    ASSERT_EQ(list.status, 0) << list.err;
    size_t first = list.out.find("1  ED25519  " + fingerprint(dir / "laptop.pub"));
    size_t second = list.out.find("2  ED25519  " + fingerprint(dir / "phone.pub"));
    EXPECT_NE(first, std::string::npos) << list.out;
    EXPECT_NE(second, std::string::npos) << list.out;
    EXPECT_LT(first, second);

    ASSERT_EQ(pel({"user", "key", "remove", "Anna Berg", "1"}).status, 0);
    list = pel({"user", "key", "list", "Anna Berg"});
    EXPECT_EQ(list.out.find(fingerprint(dir / "laptop.pub")), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1  ED25519  " + fingerprint(dir / "phone.pub")), std::string::npos)
        << list.out;
    EXPECT_EQ(pel({"user", "key", "remove", "Anna Berg", "2"}).status, 1);
    EXPECT_EQ(pel({"user", "key", "remove", "Anna Berg", "0"}).status, 2);
    EXPECT_NE(pel({"user", "key", "list", "Sy Sop"}).out.find("has no keys"), std::string::npos);
    EXPECT_NE(read_file(sys + "/pelorand.log").find("Key " + fingerprint(dir / "laptop.pub") +
                                                    " added for Anna Berg"),
              std::string::npos);
}

TEST_F(KeyCommands, ABadTextAddsNothing) {
    std::string good = make_key("good", "good");
    struct Case {
        std::string text;
        const char* complaint;
    } cases[] = {
        {"# only a comment\n\n", "no public key"},
        {good + "ssh-dss AAAAB3NzaC1kc3MAAACBAP\n", ":2: keys of type ssh-dss are not accepted"},
        {"garbage\n" + good, ":1: not a public key line"},
    };
    for (const Case& c : cases) {
        CommandResult r = pel({"user", "key", "add", "Anna Berg", "-"}, c.text);
        EXPECT_EQ(r.status, 1) << c.complaint;
        EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    }
    EXPECT_NE(pel({"user", "key", "list", "Anna Berg"}).out.find("has no keys"), std::string::npos);
    EXPECT_EQ(pel({"user", "key", "add", "Nobody", dir / "good.pub"}).status, 1);
    EXPECT_EQ(pel({"user", "key", "add", "Anna Berg", dir / "missing.pub"}).status, 1);
}

TEST_F(KeyCommands, MaxKeysPerUserBindsTheSysopToo) {
    set("max_keys_per_user", "2");
    std::string one = make_key("one", "one");
    std::string two = make_key("two", "two");
    std::string three = make_key("three", "three");
    CommandResult all = pel({"user", "key", "add", "Anna Berg", "-"}, one + two + three);
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.err.find("\"Anna Berg\" has 0 keys; [ssh] max_keys_per_user allows 2, so at "
                           "most 2 more"),
              std::string::npos)
        << all.err;
    EXPECT_EQ(pel({"user", "key", "add", "Anna Berg", "-"}, one + two).status, 0);
    CommandResult more = pel({"user", "key", "add", "Anna Berg", dir / "three.pub"});
    EXPECT_EQ(more.status, 1);
    EXPECT_NE(more.err.find("so no more"), std::string::npos) << more.err;
    // A user above a lowered limit keeps the keys.
    set("max_keys_per_user", "1");
    CommandResult list = pel({"user", "key", "list", "Anna Berg"});
    EXPECT_NE(list.out.find("2  ED25519"), std::string::npos) << list.out;
}
