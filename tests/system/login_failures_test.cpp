// Failed logins per address within a minute, shared through a file.
#include "system/login_failures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
struct TempFile {
    std::string path;
    TempFile() {
        char tmpl[] = "/tmp/pelorand-failures-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
    }
    ~TempFile() { unlink(path.c_str()); }
};
}  // namespace

TEST(LoginFailures, CountsPerAddressWithinTheMinute) {
    TempFile f;
    LoginFailures limit(f.path, 3);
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
    // A second counter over the same file sees the same failures: that is
    // how the nodes share them.
    LoginFailures other(f.path, 3);
    EXPECT_EQ(other.recent("10.0.0.1", t + 45), 3);
    EXPECT_EQ(other.recent("10.0.0.1", t + 65), 2);
}

TEST(LoginFailures, NoLimitAtZero) {
    TempFile f;
    LoginFailures limit(f.path, 0);
    for (int i = 0; i < 20; ++i) limit.record("h", 5000);
    EXPECT_FALSE(limit.blocked("h", 5000));
}

TEST(LoginFailures, PeerHost) {
    EXPECT_EQ(peer_host("127.0.0.1:4000"), "127.0.0.1");
    EXPECT_EQ(peer_host("[::1]:4000"), "::1");
    EXPECT_EQ(peer_host("console"), "console");
}
