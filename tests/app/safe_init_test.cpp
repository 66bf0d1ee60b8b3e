// Nothing a sysop types over an existing board destroys it: init in every
// form refuses a directory that holds a board, whatever became of its
// pelorand.toml, and says what it found and which command fits instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/system_dir.h"

namespace {

namespace fs = std::filesystem;

// A board with two users, a host key and a log, as a sysop has it.
struct ExistingBoard : ::testing::Test, SystemDir {
    // Host key and log as they were once the board was complete; expect_intact compares with them.
    std::string key_before;
    std::string log_before;

    void SetUp() override {
        CommandResult made = init();
        ASSERT_EQ(made.status, 0) << made.err;
        CommandResult anna = pel({"user", "add", "Anna", "--password-stdin"}, "anna-pw\n");
        ASSERT_EQ(anna.status, 0) << anna.err;
        key_before = read_file(sys + "/ssh_host_ed25519_key");
        log_before = read_file(sys + "/pelorand.log");
        // An empty text here would let the later comparison pass with no key on either side.
        ASSERT_FALSE(key_before.empty());
    }

    // Users, host key and log as they were: the log may have grown by a
    // refusal, never been replaced or cut.
    void expect_intact(const std::string& after) {
        // This needs a readable pelorand.toml, as `user list` fails without one. A test that moved
        // it away must put it back, or have a new one written, before it calls expect_intact.
        CommandResult list = pel({"user", "list"});
        ASSERT_EQ(list.status, 0) << after << ": " << list.err;
        EXPECT_NE(list.out.find("Sy Sop"), std::string::npos) << after << ": " << list.out;
        EXPECT_NE(list.out.find("Anna"), std::string::npos) << after << ": " << list.out;
        EXPECT_EQ(read_file(sys + "/ssh_host_ed25519_key"), key_before) << after;
        // Compares only the first log_before.size() bytes, so lines added at the end are allowed.
        // A log that was cut gives a shorter text and fails.
        EXPECT_EQ(read_file(sys + "/pelorand.log").substr(0, log_before.size()), log_before)
            << after;
        EXPECT_FALSE(fs::exists(sys + "/.init-incomplete")) << after;
    }

    // Moves the file out of the system directory, so that the program finds no trace of it there,
    // and keeps it for config_back.
    void lose_config() { fs::rename(sys + "/pelorand.toml", dir / "pelorand.toml.saved"); }
    // rename replaces a file of the same name, so a configuration written in the meantime would be
    // lost here.
    void config_back() { fs::rename(dir / "pelorand.toml.saved", sys + "/pelorand.toml"); }
};

struct Destructive {
    const char* what;
    bool config_lost;  // pelorand.toml moved away first
    std::vector<std::string> args;
    std::string input;
    // An empty text marks a command that is not refused: it must succeed and print nothing.
    const char* said;  // in the refusal
};

// Runs the cases one after another on a single board. Each must leave it whole, or the next would
// start from something else.
TEST_F(ExistingBoard, EveryInitOverABoardIsRefusedAndLeavesItAsItWas) {
    const Destructive cases[] = {
        {"init on a whole board", false, {"init", "--sysop", "New", "--password-stdin"}, "pw\n",
         "holds a system already"},
        {"the service's start on a whole board", false,
         {"init", "--if-missing", "--sysop", "Sysop", "--no-password"}, "", ""},
        {"init after the configuration was lost", true,
         {"init", "--sysop", "New", "--password-stdin"}, "pw\n", "init --config-only"},
        {"the service's start after the configuration was lost", true,
         {"init", "--if-missing", "--sysop", "Sysop", "--no-password"}, "",
         "init --config-only"},
        {"the console's first run after the configuration was lost", true, {"local"}, "",
         "init --config-only"},
    };
    for (const Destructive& c : cases) {
        if (c.config_lost) lose_config();
        CommandResult r = pel(c.args, c.input);
        // `--if-missing` on a whole board is a quiet success, so a service can run it at every
        // start.
        if (*c.said == '\0') {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.out, "") << c.what;
        } else {
            EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
            // The sysop and Anna. A count of 3 would mean that the refused command had already
            // added its own user.
            EXPECT_NE(r.err.find("users.db with 2 users"), std::string::npos) << c.what << ": "
                                                                             << r.err;
            EXPECT_NE(r.err.find("ssh_host_ed25519_key"), std::string::npos) << c.what;
        }
        // Before expect_intact, whose `user list` needs the configuration, and so that the next
        // case starts with a whole board.
        if (c.config_lost) config_back();
        expect_intact(c.what);
    }
}

// Three states with three different answers: without the configuration `init --config-only`,
// without the store `restore`, and without any directory plain `init`.
TEST_F(ExistingBoard, EveryMessageThatSendsTheSysopToInitNamesTheFittingForm) {
    lose_config();
    CommandResult list = pel({"user", "list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("pelorand.toml: does not exist; `pelorand init --config-only`"),
              std::string::npos)
        << list.err;
    config_back();

    // Now the other half is missing: the configuration is there and the store is not.
    fs::rename(sys + "/users.db", dir / "users.db.saved");
    list = pel({"user", "list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("users.db does not exist; put a backup back with `pelorand restore"),
              std::string::npos)
        << list.err;
    // Not a dead end either way: init refuses it and says why.
    CommandResult again = init("New");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("holds a system already"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("pelorand restore"), std::string::npos) << again.err;
    fs::rename(dir / "users.db.saved", sys + "/users.db");
    expect_intact("users.db back");

    // Nothing exists at this path, so there is nothing to protect and plain init is the right
    // advice.
    CommandResult none = run_pelorand({"--system", dir / "none", "user", "list"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("run `pelorand init`"), std::string::npos) << none.err;
}

TEST_F(ExistingBoard, ConfigOnlyWritesANewConfigurationBesideTheStoreOnce) {
    set("name", "\"Old Name\"");
    // Moves away the file with "Old Name" in it; the new one must not take that name from
    // anywhere.
    lose_config();
    CommandResult made = pel({"init", "--config-only"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("(2 users)"), std::string::npos) << made.out;
    // The command was given no --sysop, so the name can come only from users.db.
    EXPECT_NE(made.out.find("\"Sy Sop\""), std::string::npos) << "the sysop from the store";
    std::string written = read_file(sys + "/pelorand.toml");
    EXPECT_NE(written.find("sysop = \"Sy Sop\""), std::string::npos);
    EXPECT_EQ(written.find("Old Name"), std::string::npos) << "a fresh file, every default";
    // Compares the whole file, so a setting carried over from the old one would fail even if it
    // were not the name.
    EXPECT_EQ(written, default_config_text("Sy Sop"))
        << "the file init writes";
    // Passes without config_back: the new configuration alone is enough to read the old store.
    expect_intact("after --config-only");

    // Given a name, that one; and never over a file that is there.
    CommandResult twice = pel({"init", "--config-only", "--sysop", "Other"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("exists already"), std::string::npos) << twice.err;
    EXPECT_EQ(read_file(sys + "/pelorand.toml"), written);

    // With no store beside it, `--config-only` has no board to complete. It refuses and leaves the
    // directory empty.
    TempDir bare;
    CommandResult nothing = run_pelorand({"--system", bare.path, "init", "--config-only"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("holds no users.db"), std::string::npos) << nothing.err;
    EXPECT_TRUE(fs::is_empty(bare.path));
}

TEST(InitMarker, OnlyADirectoryWithInitsMarkerIsClearedAndMadeAgain) {
    SystemDir board;
    ASSERT_EQ(board.init("First").status, 0);
    const std::string& sys = board.sys;
    EXPECT_FALSE(fs::exists(sys + "/.init-incomplete")) << "removed at the end";
    // Tells the two outcomes apart below: the same key after the refusal, another one once init
    // has cleared the directory and built it again.
    std::string key = read_file(sys + "/ssh_host_ed25519_key");

    // A finished board with no users left and no marker is still a board.
    ASSERT_EQ(board.pel({"user", "delete", "First", "--yes", "--force"}).status, 0);
    ASSERT_EQ(::unlink((sys + "/pelorand.toml").c_str()), 0);
    CommandResult refused = board.init("Second");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("users.db with 0 users"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(sys + "/ssh_host_ed25519_key"), key);

    // With the marker it is what a failed init left.
    write_file(sys + "/.init-incomplete", "");
    // The same command as the refused one; only the marker file has been added in between.
    CommandResult made = board.init("Second");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(fs::exists(sys + "/.init-incomplete"));
    EXPECT_NE(read_file(sys + "/ssh_host_ed25519_key"), key) << "made again";
    CommandResult list = board.pel({"user", "list"});
    EXPECT_NE(list.out.find("Second"), std::string::npos) << list.out;
}

}  // namespace
