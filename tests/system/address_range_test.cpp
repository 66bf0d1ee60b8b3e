/*
 * Checks how written text becomes an address range and which addresses that range then holds. Each
 * table row goes through parse_address_range, which gives either a range or an empty optional with
 * the reason put in problem; the tests then ask the range through contains and text, or a vector
 * of ranges through any_contains. parse_address_list does the same for a whole line of entries and
 * returns nothing if one of them is bad.
 */
#include "system/address_range.h"

#include <gtest/gtest.h>

namespace {

struct RangeCase {
    const char* text;
    const char* address;
    bool inside;
};

// A range without a slash holds just the one address. The /25 rows cut inside a byte: only the top
// bit of the last byte belongs to the prefix, so 127 (0111 1111) is inside and 128 (1000 0000) is
// not. A caller that is no address, or is empty, counts as outside and not as an error.
TEST(AddressRange, MatchesAddressesInsideOnly) {
    const RangeCase cases[] = {
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"192.0.2.0/24", "192.0.2.255", true},
        {"192.0.2.0/24", "192.0.3.0", false},
        {"192.0.2.0/25", "192.0.2.127", true},
        {"192.0.2.0/25", "192.0.2.128", false},
        {"10.0.0.0/8", "10.255.1.2", true},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 range holds no IPv6 caller
        {"192.0.2.0/24", "::ffff:192.0.2.9", true},  // IPv4 on an IPv6 socket
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::1", "2001:DB8:0:0::1", true},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"192.0.2.0/24", "not an address", false},
        {"192.0.2.0/24", "", false},
    };
    for (const RangeCase& c : cases) {
        std::string problem;
        std::optional<AddressRange> r = parse_address_range(c.text, problem);
        // ASSERT leaves the test here, because the next line dereferences r.
        ASSERT_TRUE(r) << c.text << ": " << problem;
        EXPECT_EQ(r->contains(c.address), c.inside) << c.text << " / " << c.address;
    }
}

// text() gives one spelling per range, not the input: a full-length prefix is dropped, an
// IPv4-mapped address becomes plain IPv4, and IPv6 is lowercased with its zeros shortened.
TEST(AddressRange, ReadsBackAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.0/24", "192.0.2.0/24"},
        {"192.0.2.7/32", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:DB8::/32", "2001:db8::/32"},
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
    };
    for (auto [text, shown] : cases) {
        std::string problem;
        std::optional<AddressRange> r = parse_address_range(text, problem);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->text(), shown);
    }
}

// The length is whatever follows the first slash, so "24/8" fails as a number. Bits past the
// prefix are refused, not masked away, and the message names the network the masking would give.
TEST(AddressRange, RefusesWhatIsNoRangeWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not an IPv4 or IPv6 address"},
        {"example.org", "not an IPv4 or IPv6 address"},
        {"192.0.2", "not an IPv4 or IPv6 address"},
        {"192.0.2.256", "not an IPv4 or IPv6 address"},
        {" 192.0.2.1", "not an IPv4 or IPv6 address"},
        {"192.0.2.0/", "the prefix length after / is not a number"},
        {"192.0.2.0/x", "the prefix length after / is not a number"},
        {"192.0.2.0/-1", "the prefix length after / is not a number"},
        {"192.0.2.0/24/8", "the prefix length after / is not a number"},
        {"192.0.2.0/33", "prefix length over 32"},
        {"2001:db8::/129", "prefix length over 128"},
        {"192.0.2.7/24", "address bits set past the prefix length (the network is 192.0.2.0/24)"},
        {"2001:db8::1/32", "address bits set past the prefix length (the network is 2001:db8::/32)"},
    };
    for (auto [text, reason] : cases) {
        std::string problem;
        EXPECT_FALSE(parse_address_range(text, problem)) << text;
        EXPECT_EQ(problem, reason) << text;
    }
}

TEST(AddressRange, AnyOfAList) {
    std::string problem;
    std::vector<AddressRange> ranges = {*parse_address_range("192.0.2.0/24", problem),
                                        *parse_address_range("2001:db8::/32", problem)};
    EXPECT_TRUE(any_contains(ranges, "192.0.2.1"));
    EXPECT_TRUE(any_contains(ranges, "2001:db8::5"));
    EXPECT_FALSE(any_contains(ranges, "198.51.100.1"));
    // An empty list holds nobody.
    EXPECT_FALSE(any_contains({}, "192.0.2.1"));
}

}  // namespace

TEST(AddressRange, ListsWithBlanksOrCommasAndTheFirstBadEntry) {
    std::string problem;
    std::vector<AddressRange> ranges =
        parse_address_list("  192.0.2.7, 2001:db8::/32\t10.0.0.0/8,,", problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].text(), "192.0.2.7");
    EXPECT_EQ(ranges[1].text(), "2001:db8::/32");
    EXPECT_EQ(ranges[2].text(), "10.0.0.0/8");
    // An empty result has two meanings; problem tells them apart, staying empty when there was
    // simply nothing to read.
    EXPECT_TRUE(parse_address_list("", problem).empty());
    EXPECT_EQ(problem, "");
    // One bad entry drops the good ones on both sides of it too.
    EXPECT_TRUE(parse_address_list("192.0.2.7 bbs.example.org 10.0.0.0/8", problem).empty());
    EXPECT_EQ(problem, "\"bbs.example.org\": not an IPv4 or IPv6 address");
    EXPECT_TRUE(parse_address_list("10.0.0.1/8", problem).empty());
    // rfind from position 0 can match only at the start, so this checks the quoted entry in front
    // and leaves the reason's wording open.
    EXPECT_EQ(problem.rfind("\"10.0.0.1/8\": ", 0), 0u) << problem;
}
