// The bans' own rules: durations as the sysop writes them, which ban holds
// an address, and how a ban reads.
#include "system/bans.h"

#include <gtest/gtest.h>

// A duration is a whole number directly followed by a lowercase m, h or d. The smallest taken is
// one minute and the largest 3650 days; a missing unit, a blank, a sign or a fraction is refused.
TEST(Bans, DurationsInMinutesHoursAndDays) {
    struct Case {
        const char* text;
        std::time_t seconds;  // 0: refused
    } cases[] = {
        {"30m", 1800}, {"12h", 43200}, {"7d", 604800}, {"1m", 60}, {"3650d", 3650 * 86400},
        {"3651d", 0}, {"0m", 0},       {"-5m", 0},     {"5", 0},   {"m", 0},
        {"5s", 0},    {"5 m", 0},      {"1.5h", 0},    {"", 0},    {"7D", 0},
    };
    for (const Case& c : cases) {
        std::string problem;
        std::optional<std::time_t> got = parse_ban_duration(c.text, problem);
        // Zero can mark a refusal because "0m" is itself refused, so no valid row needs it.
        if (c.seconds == 0) {
            EXPECT_FALSE(got) << c.text;
            EXPECT_NE(problem.find("no duration"), std::string::npos) << c.text << ": " << problem;
        } else {
            ASSERT_TRUE(got) << c.text << ": " << problem;
            EXPECT_EQ(*got, c.seconds) << c.text;
            EXPECT_EQ(problem, "") << c.text;
        }
    }
}

TEST(Bans, TheBanInForceHoldingTheAddress) {
    // A fixed now keeps the ends exact. An end of 0 never comes, while the second ban ends at now
    // itself and so already holds nobody.
    const std::time_t now = 1'766'000'000;
    std::vector<Ban> bans = {
        {"192.0.2.0/24", 0, "a flood", now},
        {"198.51.100.7", now, "ran out", now - 60},
        {"2001:db8::/32", now + 60, "", now},
    };
    struct Case {
        const char* address;
        const char* range;  // nullptr: no ban
    } cases[] = {
        {"192.0.2.1", "192.0.2.0/24"},       {"::ffff:192.0.2.200", "192.0.2.0/24"},
        {"192.0.3.1", nullptr},              {"198.51.100.7", nullptr},
        {"2001:db8:1::5", "2001:db8::/32"}, {"2001:db9::5", nullptr},
        {"console", nullptr},                {"", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<Ban> ban = ban_holding(bans, c.address, now);
        if (c.range == nullptr) {
            EXPECT_FALSE(ban) << c.address;
        } else {
            ASSERT_TRUE(ban) << c.address;
            EXPECT_EQ(ban->range, c.range) << c.address;
        }
    }
    // The end is exclusive: the ban ending at now still holds one second earlier, and the one
    // ending at now + 60 is over at that very second.
    EXPECT_TRUE(ban_holding(bans, "198.51.100.7", now - 1)) << "before its end";
    EXPECT_FALSE(ban_holding(bans, "2001:db8::1", now + 60)) << "at its end";
}

TEST(Bans, AsALineReadsThem) {
    // The end is shown as a clock time, so the zone is fixed to make the expected text the same on
    // every machine; tzset makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(describe_ban({"192.0.2.0/24", 0, "", 0}), "192.0.2.0/24 for ever");
    EXPECT_EQ(describe_ban({"2001:db8::/32", 1'766'000'040, "guessing", 0}),
              "2001:db8::/32 until 2025-12-17 19:34 (guessing)");
}
