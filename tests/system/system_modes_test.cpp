// What serve closes in a system directory, and what it refuses: bits only
// taken away, never given; links and other users' files left alone, the
// latter named with the fix.
#include "system/system_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace {

// lstat looks at a link itself, not at its target. A path that can't be read gives 07777, a mode
// no test here expects, so a missing file fails the comparison.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// The mode is set by chmod after the file exists, because the umask would cut bits from a mode
// given at creation. A failed ASSERT leaves this helper only, not the test that called it.
void make_file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "x";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct ModesFixture : ::testing::Test {
    TempDir dir;
    // Must stay below dir, since members are initialised in the order they are declared and this
    // one reads dir.path.
    std::string sys = dir.path + "/sys";
    void SetUp() override {
        ASSERT_EQ(::mkdir(sys.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((sys + "/nodes").c_str(), 0777), 0);
        // The umask may have taken bits from the mkdir above; the tests need nodes to start at a
        // full 0777.
        ASSERT_EQ(::chmod((sys + "/nodes").c_str(), 0777), 0);
    }
};

}  // namespace

TEST_F(ModesFixture, OnlyBitsForOthersAreTakenAway) {
    struct Case {
        std::string name;
        mode_t before;
        mode_t after;
    };
    // A bit stays only if it was set before and the file's limit has it too. For a lock file 0606
    // becomes 0600, while 0400 stays 0400 although 0600 would be allowed.
    const Case cases[] = {
        {"pelorand.log", 0644, 0640},
        {"pelorand.log", 0600, 0600},  // stricter than needed: kept
        {"users.db", 0666, 0600},
        {"users.db-wal", 0644, 0600},
        {"users.db-shm", 0640, 0600},
        {"nodes/registry.lock", 0644, 0600},
        {"nodes/node1.lock", 0606, 0600},
        {"nodes/server.lock", 0400, 0400},
        {"key", 0644, 0600},
    };
    for (const Case& c : cases) {
        make_file(sys + "/" + c.name, c.before);
        // The key file is passed on every pass but made only by the last row, so an extra path
        // that doesn't exist must be no error.
        std::vector<ModeChange> changes = tighten_system_modes(sys, {sys + "/key"});
        EXPECT_EQ(mode_of(sys + "/" + c.name), c.after) << c.name;
        bool said = false;
        // The first pass also reports the two directories, so the row's file is looked up by path
        // instead of counting the changes.
        for (const ModeChange& m : changes) said = said || m.path == sys + "/" + c.name;
        EXPECT_EQ(said, c.before != c.after) << c.name << ": " << describe(changes);
    }
    EXPECT_EQ(mode_of(sys), 0750u);
    EXPECT_EQ(mode_of(sys + "/nodes"), 0750u);
    EXPECT_TRUE(tighten_system_modes(sys, {sys + "/key"}).empty()) << "changed twice";
}

TEST_F(ModesFixture, WhatItSaysNamesEachPathWithBothModes) {
    make_file(sys + "/users.db", 0644);
    std::vector<ModeChange> changes = tighten_system_modes(sys);
    // The order is part of the text: the system directory, its files, then nodes.
    EXPECT_EQ(describe(changes), sys + " 0755 to 0750, " + sys + "/users.db 0644 to 0600, " + sys +
                                     "/nodes 0777 to 0750");
}

TEST_F(ModesFixture, ALinkIsNotFollowed) {
    std::string outside = dir.path + "/outside";
    make_file(outside, 0644);
    ASSERT_EQ(::symlink(outside.c_str(), (sys + "/users.db").c_str()), 0);
    // Following the link would have cut the outside file from 0644 to 0600.
    tighten_system_modes(sys);
    EXPECT_EQ(mode_of(outside), 0644u);
}

TEST_F(ModesFixture, AFileOfAnotherUserIsRefusedWithTheFix) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    std::string db = sys + "/users.db";
    make_file(db, 0600);
    ASSERT_EQ(::chown(db.c_str(), 65534, 65534), 0);
    try {
        tighten_system_modes(sys);
        ADD_FAILURE() << "another user's store accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("`chown root: " + db + "`"), std::string::npos)
            << e.what();
    }
    // Ownership has to be checked before the first chmod: sys would otherwise already be at 0750
    // when the refusal is thrown.
    EXPECT_EQ(mode_of(sys), 0755u) << "changed on a refused start";
}

// Unlike the tightening above, this call also adds bits. Under umask 077 the text directory starts
// at 0700 and must end at 0750, and the log goes from 0600 up to 0640.
TEST(MakeSystemPrivate, SetsExactModesWhateverTheUmaskHadMade) {
    TempDir dir;
    mode_t old = ::umask(077);
    ASSERT_EQ(::mkdir((dir.path + "/text").c_str(), 0777), 0);
    make_file(dir.path + "/text/A.ANS", 0644);
    make_file(dir.path + "/pelorand.log", 0600);
    make_file(dir.path + "/users.db", 0666);
    ::umask(old);
    make_system_private(dir.path);
    EXPECT_EQ(mode_of(dir.path), 0750u);
    EXPECT_EQ(mode_of(dir.path + "/text"), 0750u);
    EXPECT_EQ(mode_of(dir.path + "/text/A.ANS"), 0600u);
    EXPECT_EQ(mode_of(dir.path + "/pelorand.log"), 0640u) << "the log group reads it";
    EXPECT_EQ(mode_of(dir.path + "/users.db"), 0600u);
}
