// One owner per descriptor: closed exactly once, handed on by a move, and
// no descriptor left open by the system directory's files on any way out.
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/record_file.h"
#include "system/system_log.h"
#include "tests/support/temp_dir.h"

namespace {

// Only EBADF means that the number is not open; another fcntl error still counts as open, so such
// an error can't hide a leak.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_dev_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The descriptors this process has open now.
int open_descriptors() {
    // Counts the entries of /proc/self/fd, so this needs Linux's proc file system.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;  // the iterator's own is counted on every call alike
}

}  // namespace

TEST(UniqueFd, ClosesWhatItHoldsOnceWhenItGoes) {
    // The raw number is kept beside the owner so that it can still be probed after the owner is
    // gone. Each probe has to come before the next open, because the system hands out the lowest
    // free number again.
    int raw = open_dev_null();
    ASSERT_GE(raw, 0);
    {
        UniqueFd fd(raw);
        EXPECT_TRUE(fd);
        EXPECT_EQ(fd.get(), raw);
    }
    EXPECT_FALSE(is_open(raw));

    UniqueFd none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(none.close()) << "nothing to close is no failure";
}

TEST(UniqueFd, AMoveHandsTheDescriptorOn) {
    int raw = open_dev_null();
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    // Resetting the emptied owner must do nothing; if it still remembered raw, it would close the
    // descriptor under second.
    first.reset();
    EXPECT_TRUE(is_open(raw)) << "the moved-from owner closes nothing";

    int other = open_dev_null();
    UniqueFd third(other);
    // Assignment onto an owner that already holds something has two duties: close other, then take
    // raw over from second.
    third = std::move(second);
    EXPECT_FALSE(is_open(other)) << "taking another closes the one held";
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(third.close());
    EXPECT_FALSE(third);
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosingAndResetCloses) {
    int raw = open_dev_null();
    UniqueFd fd(raw);
    // After release the descriptor is the caller's to close. The reset below gives raw back to the
    // same owner, so the test leaks nothing.
    EXPECT_EQ(fd.release(), raw);
    EXPECT_FALSE(fd);
    EXPECT_TRUE(is_open(raw));
    fd.reset(raw);
    // Opened while raw is still open, so the two numbers differ and the probes after the reset can
    // tell which one was closed.
    int next = open_dev_null();
    fd.reset(next);
    EXPECT_FALSE(is_open(raw));
    EXPECT_TRUE(is_open(next));
    fd.reset();
    EXPECT_FALSE(is_open(next));
}

TEST(UniqueFd, APipeHasBothEndsOwned) {
    UniqueFd read_end;
    UniqueFd write_end;
    ASSERT_TRUE(open_pipe(read_end, write_end, O_CLOEXEC));
    ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(read_end.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    // The numbers are saved first, as get() has nothing to report once the owners are reset.
    int r = read_end.get();
    int w = write_end.get();
    read_end.reset();
    write_end.reset();
    EXPECT_FALSE(is_open(r));
    EXPECT_FALSE(is_open(w));
}

// Every way out of the system directory's files, the failing ones above
// all, leaves as many descriptors open as there were before.
TEST(UniqueFd, NoDescriptorIsLeftOpenOnAnyWayOut) {
    TempDir dir;
    std::string record = dir / "anna.rec";
    UserRecord user;
    user.name().assign("Anna Andersen");
    std::string error;
    ASSERT_TRUE(save_record_file(record, user, error)) << error;
    write_file(dir / "short.rec", std::string(100, 'x'));
    std::filesystem::create_directory(dir / "a-directory");
    // The registry has one node and held keeps it taken to the end. That is what makes the later
    // take fail and the listing show exactly one node.
    FileNodeRegistry nodes(dir.path, 1);
    auto held = nodes.take();
    ASSERT_TRUE(held);

    // The lambdas capture by reference and run only in the loop, sharing user and error from row
    // to row.
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"record loaded", [&] { load_record_file(record, user, error); }},
        {"record missing", [&] { load_record_file(dir / "none.rec", user, error); }},
        {"record of another size", [&] { load_record_file(dir / "short.rec", user, error); }},
        {"record that is a directory", [&] { load_record_file(dir / "a-directory", user, error); }},
        {"record saved", [&] { save_record_file(record, user, error); }},
        {"record saved over a directory",
         [&] { save_record_file(dir / "a-directory", user, error); }},
        {"record saved where no directory is",
         [&] { save_record_file(dir / "none/anna.rec", user, error); }},
        {"log line", [&] { SystemLog(dir / "pelorand.log").write(1, "a line"); }},
        {"log that cannot be written", [&] { SystemLog(dir / "a-directory").write(1, "lost"); }},
        {"node refused, all taken", [&] { EXPECT_EQ(nodes.take(), nullptr); }},
        {"nodes listed", [&] { EXPECT_EQ(nodes.on_line().size(), 1u); }},
        {"user named on a node", [&] { EXPECT_TRUE(held->set_user("Anna Andersen")); }},
        {"node taken and given back", [&] { FileNodeRegistry(dir / "other", 2).take(); }},
        {"failures counted", [&] {
             FileLoginFailures failures(dir / "failures", 3);
             failures.record("10.0.0.1", 1000);
             // Checking the count shows that the descriptors are compared after a call that did
             // its work, not one that gave up early.
             EXPECT_EQ(failures.recent("10.0.0.1", 1000), 1);
         }},
        {"failures where none can be counted",
         [&] { FileLoginFailures(dir / "a-directory", 3).record("10.0.0.1", 1000); }},
    };
    // Made after the table but in time, since no row has run yet.
    std::filesystem::create_directory(dir / "other");
    for (const Case& c : cases) {
        // Counted anew for each row, so a leak is reported under the row that caused it and
        // doesn't fail the rows after it.
        int before = open_descriptors();
        c.run();
        EXPECT_EQ(open_descriptors(), before) << c.name;
    }
}
