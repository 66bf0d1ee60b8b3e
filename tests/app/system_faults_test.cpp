// What every command says about a system directory at fault: a damaged,
// emptied or unreadable store, a missing or read-only directory, callers
// on nodes above a lowered limit, and an init that cannot finish.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "system/node_registry.h"
#include "tests/support/damaged_store.h"
#include "tests/support/system_dir.h"

namespace {

namespace fs = std::filesystem;

struct FaultFixture : ::testing::Test, SystemDir {
    // Hides SystemDir's pel to add three things: the place of `@copy`, a time limit and a `prefix`
    // to run the command under. The limit comes first, so it covers the prefix too. When it
    // strikes, timeout exits with 124, which the checks for status 1 report as a failure.
    CommandResult pel(std::vector<std::string> args, const std::string& input = "",
                      const std::string& prefix = "") {
        for (std::string& a : args) {
            // The shared command table is built before any test has its directory, so it holds
            // this word, replaced here by the real path. `args` is a copy and the table stays as
            // it is.
            if (a == "@copy") a = dir / "copy.db";
        }
        args.insert(args.begin(), {"--system", sys});
        // A command that would serve or wait instead of failing is stopped.
        return run_pelorand(args, input, "timeout 30 " + prefix);
    }
    void SetUp() override {
        CommandResult r = init();
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string db() const { return sys + "/users.db"; }
};

// Every command that reads the store, as the sysop types it.
struct StoreCommand {
    // The command without `--system`, which is put in front when it runs; `input` is what it gets
    // on standard input.
    std::vector<std::string> args;
    const char* input;
};
// The tests that run this list expect each entry to fail, so `user delete` in the middle takes
// nothing from the later ones. `user show nobody` would fail on a sound store too, which is why
// the tests check the message and not only the status. Port 0 lets the system choose a free port
// for `serve`.
const StoreCommand kStoreCommands[] = {
    {{"user", "list"}, ""},
    {{"user", "list", "--json"}, ""},
    {{"user", "show", "sy sop"}, ""},
    {{"user", "show", "nobody"}, ""},
    {{"user", "set", "sy sop", "city=Bonn"}, ""},
    {{"user", "passwd", "sy sop", "--password-stdin"}, "new-pw\n"},
    {{"user", "delete", "sy sop", "--yes"}, ""},
    {{"user", "add", "Anna", "--password-stdin"}, "pw-long\n"},
    {{"render", "--user", "sy sop", "@USER@"}, ""},
    {{"local", "--user", "sy sop"}, ""},
    {{"user", "key", "list", "sy sop"}, ""},
    {{"backup", "@copy"}, ""},  // a file in the test's directory
    {{"serve", "--listen", "127.0.0.1:0"}, ""},
};

// The arguments with single spaces between them, for failure messages: {"user", "list"} becomes
// "user list", and an empty list an empty text.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// The prefix that runs a command as a user without privileges, so that
// file modes hold also when the tests run as root; nullopt where that is
// not possible.
std::optional<std::string> unprivileged() {
    // An empty prefix means that the command can run as it is, which differs from nullopt, where
    // the caller has to skip the test.
    if (::geteuid() != 0) return std::string();
    if (::access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
    // Ends with a space, as the command follows directly. Clearing the groups matters as well:
    // root's supplementary groups could still open files by their group mode.
    return std::string("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ");
}

// Changes `path` first, because the recursive iterator gives only what lies below it. Entries are
// changed with lchown, so a symbolic link is changed itself and not the file it points to. A
// failed ASSERT ends this helper, not the test.
void chown_tree(const std::string& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    if (!fs::is_directory(path)) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
}

}  // namespace

TEST_F(FaultFixture, EveryCommandReportsADamagedStore) {
    // Damages a store that init has just made, so the cause lies in the file's pages and not in
    // its mode or its directory.
    ASSERT_TRUE(damage_pages(db()));
    for (const StoreCommand& c : kStoreCommands) {
        CommandResult r = pel(c.args, c.input);
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(db()), std::string::npos) << joined(c.args) << ": " << r.err;
        EXPECT_NE(r.err.find("database disk image is malformed"), std::string::npos)
            << joined(c.args) << ": " << r.err;
    }
    // The `backup` entry of the list would have written this file.
    EXPECT_FALSE(fs::exists(dir / "copy.db")) << "a damaged store backed up";
}

TEST_F(FaultFixture, EveryCommandReportsAnEmptiedStoreAndLeavesItEmpty) {
    ASSERT_TRUE(empty_store(db()));
    for (const StoreCommand& c : kStoreCommands) {
        CommandResult r = pel(c.args, c.input);
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(db() + ": holds no user store"), std::string::npos)
            << joined(c.args) << ": " << r.err;
        // Checked after each command, so that the message names the one that wrote. SQLite takes
        // an empty file for a new database, and creating the tables in it would make it grow.
        EXPECT_EQ(fs::file_size(db()), 0u) << joined(c.args) << " gave it tables";
    }
}

// A list of origins with one that is none stops every command, which names
// the file, the line and the key, as for any other bad value.
TEST_F(FaultFixture, EveryCommandRefusesAnAllowedOriginThatIsNone) {
    set("allowed_origins", "\"https://bbs.example.org bbs.example.org/page\"");
    std::string toml = read_file(sys + "/pelorand.toml");
    // The newline in front ties the match to the start of a line, so the key's name inside a
    // comment or another key does not count.
    size_t at = toml.find("\nallowed_origins = ");
    ASSERT_NE(at, std::string::npos);
    int line = 2 + int(std::count(toml.begin(), toml.begin() + long(at), '\n'));
    std::string where = sys + "/pelorand.toml:" + std::to_string(line) + ": web.allowed_origins";
    for (const StoreCommand& c : kStoreCommands) {
        CommandResult r = pel(c.args, c.input);
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(where), std::string::npos) << joined(c.args) << ": " << r.err;
        // The first origin in the list is a good one; the message must quote the second and not
        // the whole value.
        EXPECT_NE(r.err.find("\"bbs.example.org/page\" is no origin"), std::string::npos)
            << joined(c.args) << ": " << r.err;
    }
}

TEST_F(FaultFixture, AnUnreadableStoreIsNamedWithSqlitesWords) {
    std::optional<std::string> as_user = unprivileged();
    if (!as_user) GTEST_SKIP() << "no setpriv to run a command without root's privileges";
    // The other user must be able to pass through the temporary directory to reach `sys` at all.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    // With the directory itself writable for the other user, the store's mode is the only fault
    // left. Otherwise the commands would report the directory, as in the next test.
    if (::geteuid() == 0) chown_tree(sys, 65534, 65534);
    // Gives the store back to the user who runs the tests. Under root the commands then run as
    // someone who does not own the file; for an ordinary user nothing changes.
    ASSERT_EQ(::chown(db().c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(db().c_str(), 0), 0);
    for (const StoreCommand& c : kStoreCommands) {
        CommandResult r = pel(c.args, c.input, *as_user);
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(db() + ": "), std::string::npos) << joined(c.args) << ": " << r.err;
        EXPECT_NE(r.err.find("unable to open database file"), std::string::npos)
            << joined(c.args) << ": " << r.err;
    }
}

TEST_F(FaultFixture, AReadOnlyOrMissingSystemDirectoryIsNamed) {
    std::optional<std::string> as_user = unprivileged();
    if (!as_user) GTEST_SKIP() << "no setpriv to run a command without root's privileges";
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    // No write permission for anyone, the owner included. Root would ignore this, hence the
    // prefix.
    ASSERT_EQ(::chmod(sys.c_str(), 0555), 0);
    for (const StoreCommand& c : kStoreCommands) {
        CommandResult r = pel(c.args, c.input, *as_user);
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("the system directory " + sys + " cannot be written"),
                  std::string::npos)
            << joined(c.args) << ": " << r.err;
    }
    // Without write permission on the directory, an ordinary user could not remove the files in it
    // afterwards.
    ASSERT_EQ(::chmod(sys.c_str(), 0755), 0);

    std::string missing = dir / "none";
    for (const StoreCommand& c : kStoreCommands) {
        if (c.args[0] == "local" || c.args[0] == "render") continue;  // may run without one
        std::vector<std::string> args = c.args;
        // The fixture's pel always names `sys`, so for the missing directory `@copy` and
        // `--system` are filled in by hand.
        for (std::string& a : args) {
            if (a == "@copy") a = dir / "copy.db";
        }
        args.insert(args.begin(), {"--system", missing});
        CommandResult r = run_pelorand(args, c.input, "timeout 30 ");
        EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("the system directory " + missing + " does not exist"),
                  std::string::npos)
            << joined(c.args) << ": " << r.err;
        // A command that creates the directory on its way to the error would also spoil the check
        // for the next one.
        EXPECT_FALSE(fs::exists(missing)) << joined(c.args) << " made it";
    }
}

TEST_F(FaultFixture, CallersAboveALoweredNodeLimitAreStillOnLine) {
    // Opened for 8 nodes, while the configuration is lowered to 2 further down. Node 3 is then
    // above the limit the commands read, yet still in use.
    FileNodeRegistry nodes(sys, 8);
    // The first two are held only so that the third claim gets node 3. All three variables have to
    // live until the end of the test to keep their nodes.
    auto one = nodes.take();
    auto two = nodes.take();
    auto three = nodes.take();
    ASSERT_TRUE(three && three->node() == 3);
    ASSERT_TRUE(three->set_user("Sy Sop"));
    set("nodes", "2");

    // Each of these changes or deletes the user who is on line. The limit of 2 must not keep them
    // from seeing node 3.
    const StoreCommand refused[] = {
        {{"user", "set", "sy sop", "city=Bonn"}, ""},
        {{"user", "passwd", "sy sop", "--password-stdin"}, "new-pw\n"},
        {{"user", "delete", "sy sop", "--yes"}, ""},
    };
    for (const StoreCommand& c : refused) {
        CommandResult r = pel(c.args, c.input);
        EXPECT_EQ(r.status, 1) << joined(c.args);
        EXPECT_NE(r.err.find("is on line at node 3"), std::string::npos)
            << joined(c.args) << ": " << r.err;
    }
    // Only reading the user is still allowed while the user is on line.
    EXPECT_EQ(pel({"user", "show", "sy sop"}).status, 0);
}

TEST_F(FaultFixture, ALogThatCannotBeWrittenStopsServeAndIsSaidOnceByTheRest) {
    std::string log = sys + "/pelorand.log";
    // Also shows that init has made a log, as unlink fails on a missing file.
    ASSERT_EQ(::unlink(log.c_str()), 0);
    ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);  // not writable, also for root

    CommandResult serve = pel({"serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(serve.status, 1) << serve.out << serve.err;
    // For `serve` the log is a condition: it stops with status 1. The commands below only warn and
    // do their work.
    EXPECT_NE(serve.err.find("cannot write " + log + ": Is a directory; not serving"),
              std::string::npos)
        << serve.err;

    const std::string warning = "pelorand: warning: cannot write the log " + log;
    // The order matters: Anna is added, gets a new password, is listed and is then deleted, so
    // each step also shows that the one before took effect despite the warning.
    const StoreCommand commands[] = {
        {{"user", "add", "Anna", "--password-stdin"}, "pw-long\n"},
        {{"user", "passwd", "anna", "--password-stdin"}, "pw-long2\n"},
        {{"user", "list"}, ""},
        {{"user", "delete", "anna", "--yes"}, ""},
    };
    for (const StoreCommand& c : commands) {
        CommandResult r = pel(c.args, c.input);
        EXPECT_EQ(r.status, 0) << joined(c.args) << ": " << r.err;
        size_t first = r.err.find(warning);
        EXPECT_NE(first, std::string::npos) << joined(c.args) << ": " << r.err;
        // Searches again from one place after the first hit. If there was no hit, npos + 1 wraps
        // to 0 and the search finds nothing again, so only the check above fails.
        EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos)
            << joined(c.args) << " said it more than once: " << r.err;
    }
}

TEST(InitAllOrNothing, AFailedInitIsClearedAndMadeAgain) {
    SystemDir system_dir;
    const std::string& sys = system_dir.sys;
    // A complete init under another name; taking away the configuration and adding the marker then
    // turns its result into that of a broken one.
    ASSERT_EQ(system_dir.init("Old Sysop").status, 0);
    // What an init that stopped before its last step leaves: everything
    // but pelorand.toml, with init's marker, which it writes first.
    ASSERT_EQ(::unlink((sys + "/pelorand.toml").c_str()), 0);
    write_file(sys + "/.init-incomplete", "");
    // A file that init does not know must neither stop the second run nor be cleared with the
    // rest.
    write_file(sys + "/notes.txt", "the sysop's own");
    CommandResult again = system_dir.init("New Sysop");
    ASSERT_EQ(again.status, 0) << again.err;
    CommandResult list = run_pelorand({"--system", sys, "user", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("New Sysop"), std::string::npos) << list.out;
    // The old store must be gone and not merely extended: init in a cleared directory knows only
    // the new sysop.
    EXPECT_EQ(list.out.find("Old Sysop"), std::string::npos) << list.out;
    EXPECT_EQ(read_file(sys + "/notes.txt"), "the sysop's own") << "only init's files cleared";
}

TEST(InitAllOrNothing, AnExistingDirectoryIsBuiltInOnlyWhenEmpty) {
    TempDir dir;
    std::string state = dir / "state";
    ASSERT_EQ(::mkdir(state.c_str(), 0750), 0);
    auto init = [&] {
        return run_pelorand({"--system", state, "init", "--sysop", "Sy Sop", "--password-stdin"},
                            "pw-long\n");
    };
    // Without init's marker a single foreign file is enough for a refusal, unlike in the test
    // above, where the marker is there.
    write_file(state + "/notes.txt", "the sysop's own");
    CommandResult refused = init();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is not empty"), std::string::npos) << refused.err;
    // The iterator gives one entry, which must be the file written here; the store is looked for
    // separately.
    EXPECT_EQ(fs::directory_iterator(state)->path().filename(), "notes.txt");
    EXPECT_FALSE(fs::exists(state + "/users.db"));

    ASSERT_EQ(::unlink((state + "/notes.txt").c_str()), 0);
    CommandResult made = init();
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    // The mask also takes in the set-id and sticky bits, so the mode must be just the one mkdir
    // was given. Init has built inside the directory and not replaced it by a new one.
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the directory itself kept";
    EXPECT_EQ(run_pelorand({"--system", state, "user", "show", "sy sop"}).status, 0);
}

namespace {

// A small tmpfs for a full disk; unmounted at the end.
class SmallDisk {
public:
    // Only makes the mount point. Nothing is mounted before the first resize, and a failed mkdir
    // shows there as a mount error.
    explicit SmallDisk(std::string path) : path_(std::move(path)) {
        ::mkdir(path_.c_str(), 0755);
    }
    // MNT_DETACH takes the mount away even while something on it is still open. The tests declare
    // the disk after their TempDir, so it is unmounted before that directory is removed.
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    // Mounts (or remounts) it with `bytes` of room; the error otherwise.
    std::string resize(size_t bytes) {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        // The first call mounts; later ones change only the size and keep the files on the disk.
        unsigned long flags = mounted_ ? MS_REMOUNT : 0;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            return std::strerror(errno);
        }
        mounted_ = true;
        return {};
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    // Set only after a successful mount, so the destructor does not unmount what this object never
    // mounted.
    bool mounted_ = false;
};

}  // namespace

TEST(InitAllOrNothing, AFullDiskLeavesNothingBehind) {
    TempDir dir;
    SmallDisk disk(dir / "disk");
    if (std::string error = disk.resize(4096); !error.empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << error << "): full disks not tried";
    }
    // Both kinds of target: a new directory on the disk, and the disk's
    // own empty directory (a service's state directory).
    for (const std::string& target : {disk.path() + "/sys", disk.path()}) {
        int failures = 0;
        bool made = false;
        // Grows the disk by 4 KiB at a time, up to 128 sizes, so that init runs out of room at one
        // stage after another until it first succeeds.
        for (size_t room = 4096; room <= 512 * 1024 && !made; room += 4096) {
            // For the second target this shrinks the disk to 4 KiB again, which tmpfs refuses
            // while more than that is in use.
            ASSERT_EQ(disk.resize(room), "") << room;
            CommandResult r = run_pelorand(
                {"--system", target, "init", "--sysop", "Sy Sop", "--password-stdin"}, "pw-long\n");
            if (r.status == 0) {
                made = true;
                break;
            }
            ++failures;
            EXPECT_EQ(r.status, 1) << room << ": " << r.err;
            EXPECT_NE(r.err.find("nothing of it was kept"), std::string::npos)
                << room << ": " << r.err;
            // Operands after << are evaluated only when the check fails, so the iterator is read
            // only if there is an entry.
            EXPECT_TRUE(fs::is_empty(disk.path())) << room << " bytes: init left "
                                                   << fs::directory_iterator(disk.path())->path();
        }
        ASSERT_TRUE(made) << target << ": never made on 512 KiB";
        // At least two sizes must have been too small; if init fitted at once, the loop would have
        // tested no failure.
        EXPECT_GT(failures, 1) << target << ": the disk was never too small";
        CommandResult list = run_pelorand({"--system", target, "user", "list"});
        EXPECT_EQ(list.status, 0) << target << ": " << list.err;
        // Collected first and removed afterwards, so that the directory does not change under its
        // iterator. Only the entries go; the mount point stays.
        std::vector<fs::path> made_entries;
        for (const auto& entry : fs::directory_iterator(disk.path())) {
            made_entries.push_back(entry.path());
        }
        for (const fs::path& entry : made_entries) fs::remove_all(entry);
    }
}

// A store on a disk that is full says so in those words, whatever SQLite
// calls it ("database or disk is full", or only "disk I/O error").
TEST(FullDisk, TheStoreSaysNoSpaceLeft) {
    TempDir dir;
    SmallDisk disk(dir / "disk");
    // With 2 MiB init has ample room, as the test above demands that it fits into 512 KiB. The
    // disk gets full only after the store is made.
    if (std::string error = disk.resize(2 * 1024 * 1024); !error.empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << error << "): full disks not tried";
    }
    std::string sys = disk.path() + "/sys";
    CommandResult made =
        run_pelorand({"--system", sys, "init", "--sysop", "Sy Sop", "--password-stdin"}, "pw-long\n");
    ASSERT_EQ(made.status, 0) << made.err;
    {
        // Every byte left taken by a file of its own.
        std::ofstream fill(disk.path() + "/fill", std::ios::binary);
        std::string block(4096, 'x');
        // flush passes each block on at once, so the first one that finds no room ends the loop.
        // The file stays on the disk after the stream is closed and keeps the space taken.
        while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
        }
    }
    CommandResult r = run_pelorand({"--system", sys, "user", "add", "Anna", "--password-stdin",
                                    "--set", "city=" + std::string(20, 'c')},
                                   "pw-long\n");
    // The first user may still fit into space the store already holds, so up to 50 more follow,
    // Anna0 to Anna49, until one is refused.
    for (int i = 0; r.status == 0 && i < 50; ++i) {
        r = run_pelorand({"--system", sys, "user", "add", "Anna" + std::to_string(i),
                          "--password-stdin"},
                         "pw-long\n");
    }
    ASSERT_EQ(r.status, 1) << "the full disk took every user";
    EXPECT_NE(r.err.find("no space left"), std::string::npos) << r.err;
    // SQLite's own words for the same fault must not appear, even beside the right ones.
    EXPECT_EQ(r.err.find("disk I/O error"), std::string::npos) << r.err;
}
