// Failed logins per address within a minute and per name within an hour,
// shared by every node.
#include "system/login_failures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {

// A count of the row's kind over a directory of its own.
struct LoginFailuresCases : ::testing::TestWithParam<StoreKind> {
    TempDir dir;
    void SetUp() override { PREPARE_STORE_KIND_OR_SKIP(GetParam(), dir.path); }
    std::unique_ptr<LoginFailures> open(int per_minute) {
        return GetParam().open_failures(dir.path, per_minute);
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Counts, LoginFailuresCases, ::testing::ValuesIn(store_kinds()),
                         store_kind_name);

TEST_P(LoginFailuresCases, CountsPerAddressWithinTheMinute) {
    auto made = open(3);
    LoginFailures& limit = *made;
    const std::time_t t = 1'000'000;
    limit.record("10.0.0.1", t);
    limit.record("10.0.0.1", t + 10);
    limit.record("10.0.0.2", t + 20);
    EXPECT_EQ(limit.recent("10.0.0.1", t + 30), 2);
    EXPECT_FALSE(limit.blocked("10.0.0.1", t + 30));
    limit.record("10.0.0.1", t + 30);
    EXPECT_TRUE(limit.blocked("10.0.0.1", t + 30));
    EXPECT_FALSE(limit.blocked("10.0.0.2", t + 30));
    // The first failure leaves the window after sixty seconds.
    EXPECT_FALSE(limit.blocked("10.0.0.1", t + 60));
    EXPECT_EQ(limit.recent("10.0.0.1", t + 100), 0);
    // A second counter over the same system sees the same failures: that
    // is how the nodes share them.
    auto other = open(3);
    EXPECT_EQ(other->recent("10.0.0.1", t + 45), 3);
    EXPECT_EQ(other->recent("10.0.0.1", t + 65), 2);
}

TEST_P(LoginFailuresCases, NoLimitAtZero) {
    auto made = open(0);
    LoginFailures& limit = *made;
    for (int i = 0; i < 20; ++i) limit.record("h", 5000);
    EXPECT_FALSE(limit.blocked("h", 5000));
}

// A try is counted before its password is checked, so the limit holds for
// tries that come together; a right password takes its count back.
TEST_P(LoginFailuresCases, TriesAreCountedBeforeTheCheck) {
    auto made = open(3);
    LoginFailures& limit = *made;
    const std::time_t t = 2'000'000;
    EXPECT_TRUE(limit.begin_try("10.0.0.1", t));
    EXPECT_TRUE(limit.begin_try("10.0.0.1", t));
    limit.forgive("10.0.0.1", t);  // the second was right
    EXPECT_EQ(limit.recent("10.0.0.1", t), 1);
    EXPECT_TRUE(limit.begin_try("10.0.0.1", t + 1));
    EXPECT_TRUE(limit.begin_try("10.0.0.1", t + 2));
    EXPECT_FALSE(limit.begin_try("10.0.0.1", t + 3)) << "the limit reached";
    EXPECT_EQ(limit.recent("10.0.0.1", t + 3), 3) << "a refused try is not counted";
    EXPECT_TRUE(limit.begin_try("10.0.0.2", t + 3)) << "another address";
    limit.forgive("10.0.0.9", t);  // nothing of that address: nothing changes
    EXPECT_EQ(limit.recent("10.0.0.1", t + 3), 3);
    EXPECT_TRUE(limit.begin_try("10.0.0.1", t + 60)) << "the first left the window";
}

// Node processes that try at the same moment: exactly as many pass as the
// limit allows.
TEST_P(LoginFailuresCases, TriesOfManyProcessesAtOnceStopAtTheLimit) {
    constexpr int kProcesses = 12;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            ssize_t got = ::read(go[0], &byte, 1);  // all start when the pipe closes
            (void)got;
            auto mine = open(3);
            ::_exit(mine->begin_try("10.0.0.7", 3'000'000) ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    int passed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) ++passed;
    }
    EXPECT_EQ(passed, 3);
    EXPECT_EQ(open(3)->recent("10.0.0.7", 3'000'000), 3);
}

// Per name: an hour's failures from any address, a count that the owner
// takes once, and the sysop's unlock; names are bytes, kept apart from the
// addresses.
TEST_P(LoginFailuresCases, CountsPerNameWithinTheHour) {
    auto made = open(100);
    LoginFailures& limit = *made;
    limit.set_name_limit(3);
    const std::time_t t = 4'000'000;
    const std::string anna = "ANNA BERG";
    const std::string odd("A\0\xFF b", 5);  // any byte may be in a key
    limit.record_name(anna, t);
    limit.record_name(anna, t + 600);
    limit.record_name(odd, t + 600);
    EXPECT_EQ(limit.name_recent(anna, t + 601), 2);
    EXPECT_EQ(limit.name_recent(odd, t + 601), 1);
    EXPECT_EQ(limit.name_recent("ANNA", t + 601), 0) << "a name is no prefix of another";
    EXPECT_FALSE(limit.name_blocked(anna, t + 601));
    limit.record_name(anna, t + 1200);
    EXPECT_TRUE(limit.name_blocked(anna, t + 1200));
    EXPECT_FALSE(limit.name_blocked(odd, t + 1200));
    EXPECT_EQ(limit.recent("ANNA BERG", t + 1200), 0) << "names are not addresses";
    // The first leaves the hour; the nodes share the count.
    EXPECT_FALSE(open(100)->name_blocked(anna, t + 3600)) << "without a limit set";
    auto other = open(100);
    other->set_name_limit(3);
    EXPECT_TRUE(other->name_blocked(anna, t + 3599));
    EXPECT_FALSE(other->name_blocked(anna, t + 3600));
    // The owner is told of every failure not told yet, also those out of
    // the hour, once.
    EXPECT_EQ(other->take_name_failures(anna, t + 3700), 3);
    EXPECT_EQ(limit.take_name_failures(anna, t + 3700), 0);
    EXPECT_EQ(limit.name_recent(anna, t + 3700), 0);
    EXPECT_EQ(limit.name_recent(odd, t + 3700), 1) << "another name's count stays";
    EXPECT_EQ(limit.name_recent(odd, t + 4200), 0) << "out of the hour";
    EXPECT_EQ(limit.take_name_failures(odd, t + 4200), 1);
    // Failures older than a week are forgotten, told or not.
    limit.record_name(anna, t);
    EXPECT_EQ(limit.take_name_failures(anna, t + LoginFailures::NAME_KEPT_SECONDS), 0);
}

TEST_P(LoginFailuresCases, UnlockClearsTheNameAlone) {
    auto made = open(100);
    LoginFailures& limit = *made;
    limit.set_name_limit(2);
    const std::time_t t = 5'000'000;
    for (const char* name : {"ANNA", "BERT"}) {
        limit.record_name(name, t);
        limit.record_name(name, t + 1);
    }
    limit.record("10.0.0.3", t + 1);
    ASSERT_TRUE(limit.name_blocked("ANNA", t + 2));
    limit.clear_name("ANNA", t + 2);
    EXPECT_FALSE(limit.name_blocked("ANNA", t + 3));
    EXPECT_TRUE(limit.name_blocked("BERT", t + 3));
    EXPECT_EQ(limit.recent("10.0.0.3", t + 3), 1);
    // The hour counts afresh from the unlock.
    limit.record_name("ANNA", t + 3);
    EXPECT_FALSE(limit.name_blocked("ANNA", t + 4));
    limit.record_name("ANNA", t + 4);
    EXPECT_TRUE(limit.name_blocked("ANNA", t + 5));
    // The owner is told of every failure, before the unlock and after it;
    // the unlock goes with the telling.
    EXPECT_EQ(limit.take_name_failures("ANNA", t + 5), 4);
    EXPECT_EQ(limit.take_name_failures("ANNA", t + 5), 0);
    limit.record_name("ANNA", t + 6);
    EXPECT_EQ(limit.name_recent("ANNA", t + 6), 1);
}

TEST(LoginFailures, PeerHost) {
    EXPECT_EQ(peer_host("127.0.0.1:4000"), "127.0.0.1");
    EXPECT_EQ(peer_host("[::1]:4000"), "::1");
    EXPECT_EQ(peer_host("console"), "console");
}
