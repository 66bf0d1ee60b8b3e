// Failed logins per address within a minute, shared by every node.
#include "system/login_failures.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {

// A count of the row's kind over a directory of its own.
struct LoginFailuresCases : ::testing::TestWithParam<StoreKind> {
    TempDir dir;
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

TEST(LoginFailures, PeerHost) {
    EXPECT_EQ(peer_host("127.0.0.1:4000"), "127.0.0.1");
    EXPECT_EQ(peer_host("[::1]:4000"), "::1");
    EXPECT_EQ(peer_host("console"), "console");
}
