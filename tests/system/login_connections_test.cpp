// Connections in the login per address, shared by every node process.
#include "system/login_connections.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {

struct LoginConnectionsCases : ::testing::TestWithParam<StoreKind> {
    TempDir dir;
    // Each call gives a separate object over the same directory, so two calls in one test stand
    // for two node processes that share their places.
    std::unique_ptr<LoginConnections> open(int per_address) {
        return GetParam().open_connections(dir.path, per_address);
    }
};

}  // namespace

// Runs every TEST_P below once for each kind of store, so all kinds must keep the same rules.
INSTANTIATE_TEST_SUITE_P(Places, LoginConnectionsCases, ::testing::ValuesIn(store_kinds()),
                         store_kind_name);

TEST_P(LoginConnectionsCases, NeverCappedAddressesHoldAnyNumber) {
    auto made = open(1);
    LoginConnections& logins = *made;
    std::string problem;
    logins.set_never_capped(parse_address_list("192.0.2.0/24, 2001:db8::/32", problem));
    ASSERT_EQ(problem, "");
    std::vector<std::unique_ptr<LoginPlace>> held;
    for (const char* address : {"192.0.2.1", "192.0.2.1", "192.0.2.1", "2001:db8::7",
                                "2001:db8::7", "::ffff:192.0.2.9", "::ffff:192.0.2.9"}) {
        // The places are kept in held because a place is given back when its LoginPlace is
        // destroyed. With a cap of one, the second entry from the same address succeeds only
        // because its range is exempt.
        held.push_back(logins.enter(address));
        EXPECT_NE(held.back(), nullptr) << address;
    }
    held.push_back(logins.enter("198.51.100.1"));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(logins.enter("198.51.100.1"), nullptr) << "outside the ranges the cap holds";
}

TEST_P(LoginConnectionsCases, AnAddressHoldsAtMostItsPlaces) {
    auto made = open(3);
    LoginConnections& logins = *made;
    EXPECT_EQ(logins.per_address(), 3);
    std::vector<std::unique_ptr<LoginPlace>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(logins.enter("10.0.0.1"));
        ASSERT_NE(held.back(), nullptr) << "place " << i + 1;
    }
    EXPECT_EQ(logins.enter("10.0.0.1"), nullptr) << "the fourth";
    // The returned place is a temporary and is given back at the end of this statement.
    EXPECT_NE(logins.enter("10.0.0.2"), nullptr) << "another address";
    // A second opening (another node process) sees the same places.
    auto other = open(3);
    EXPECT_EQ(other->enter("10.0.0.1"), nullptr);
    // Leaves two of three places held; the other object takes the free one, which makes the
    // address full again for both.
    held.erase(held.begin() + 1);  // one login is over
    auto again = other->enter("10.0.0.1");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(logins.enter("10.0.0.1"), nullptr);
    // Two places are still in held and the third is in again, so both must go before the address
    // is free.
    held.clear();
    again.reset();
    for (int i = 0; i < 3; ++i) EXPECT_NE(logins.enter("10.0.0.1"), nullptr) << i;
}

// Addresses of every form keep to the directory and apart from each other.
TEST_P(LoginConnectionsCases, AddressesOfEveryFormAreKeptApart) {
    auto made = open(1);
    LoginConnections& logins = *made;
    // Some of these contain slashes or dots that would lead elsewhere if used as a path unchanged,
    // and one is empty.
    const char* addresses[] = {"::1", "::1%lo", "../../etc/passwd", "a/b", "", "console",
                               "fe80::1", "10.0.0.1"};
    std::vector<std::unique_ptr<LoginPlace>> held;
    for (const char* address : addresses) {
        held.push_back(logins.enter(address));
        // Earlier places are still held here with a cap of one, so two addresses that shared a
        // place would fail at this line; the next line shows that the address itself is now full.
        EXPECT_NE(held.back(), nullptr) << "'" << address << "'";
        EXPECT_EQ(logins.enter(address), nullptr) << "'" << address << "'";
    }
    // Nothing outside the test's directory, and nothing deeper than the
    // places' own files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path)) {
        if (!entry.is_directory()) {
            // A file's grandparent must be the test directory, which means each file lies exactly
            // one directory down.
            EXPECT_EQ(entry.path().parent_path().parent_path(), dir.path) << entry.path();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/../../etc/passwd.1"));
}

// A node that dies in the login (SIGKILL) gives its place back.
TEST_P(LoginConnectionsCases, APlaceGoesWithTheProcessThatHeldIt) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, so the place belongs to the child alone and the parent inherits
        // no part of it.
        auto mine = open(1);
        auto place = mine->enter("10.0.0.5");
        char byte = place ? 'y' : 'n';
        ssize_t put = ::write(ready[1], &byte, 1);
        (void)put;
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has tried to enter, so the parent cannot get in first. With the
    // parent's write end closed, a child that dies early gives end of file and a failed assertion,
    // not a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    auto logins = open(1);
    EXPECT_EQ(logins->enter("10.0.0.5"), nullptr) << "held by the child";
    ::kill(child, SIGKILL);
    int status = 0;
    // kill only sends the signal; waiting for the child's end makes sure its place is gone before
    // the next entry.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NE(logins->enter("10.0.0.5"), nullptr);
}
