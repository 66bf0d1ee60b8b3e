/*
 * Checks the rules for what a web client sends: the page origin, the forwarded address, the
 * window-size message and the message rate. The first three are functions run over tables of input
 * and wanted result, with the list from parse_allowed_origins handed on to origin_allowed.
 * MessageRate keeps state between calls and gets its time from the caller, so the test makes up
 * timestamps and needs no waiting.
 */
#include "lines/web/web_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(WebRules, OriginAgainstHostAndList) {
    // Entries are split at spaces and tabs, lowercased, and lose a closing slash and the scheme's
    // default port. An entry without a scheme, such as junk, is dropped while the rest stay.
    std::vector<std::string> allowed =
        parse_allowed_origins("  https://BBS.example.org/ http://other.example:8080\thttps://x:443 junk ");
    EXPECT_EQ(allowed, (std::vector<std::string>{"https://bbs.example.org",
                                                 "http://other.example:8080", "https://x"}));
    struct Case {
        const char* origin;  // nullptr: no Origin header
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8023", "127.0.0.1:8023", true},
        {"HTTP://127.0.0.1:8023", "127.0.0.1:8023", true},
        {"https://127.0.0.1:8023", "127.0.0.1:8023", true},  // TLS ended by a proxy in front
        {"http://127.0.0.1:8024", "127.0.0.1:8023", false},
        {"http://localhost:8023", "127.0.0.1:8023", false},
        {"https://bbs.example.org", "bbs.example.org", true},
        {"https://bbs.example.org", "bbs.example.org:443", true},
        {"https://bbs.example.org:443", "bbs.example.org", true},
        {"http://bbs.example.org", "bbs.example.org:80", true},
        {"http://bbs.example.org:443", "bbs.example.org", false},
        {"https://bbs.example.org", "10.0.0.1:8023", true},  // listed
        {"http://bbs.example.org", "10.0.0.1:8023", false},  // listed for https only
        {"http://other.example:8080/", "10.0.0.1:8023", true},
        {"http://other.example", "10.0.0.1:8023", false},
        {"https://x", "10.0.0.1:8023", true},
        {"https://evil.example", "10.0.0.1:8023", false},
        {"null", "10.0.0.1:8023", false},
        {"", "10.0.0.1:8023", false},
        {"http://", "10.0.0.1:8023", false},
        {"http://a/b", "a", false},
        {"http://a:80:80", "a:80", false},
        {"http://a:x", "a:x", false},
        {"http://user@a", "user@a", false},
        {"http://[::1]:8023", "[::1]:8023", true},
        {"http://[::1]:80", "[::1]", true},
        {"http://127.0.0.1:8023", "", false},
        {nullptr, "10.0.0.1:8023", true},
    };
    for (const Case& c : cases) {
        // The flag tells a missing header, which is accepted, from an empty one, which is refused;
        // the text is "" for both.
        EXPECT_EQ(origin_allowed(c.origin ? c.origin : "", c.origin != nullptr, c.host, allowed),
                  c.allowed)
            << (c.origin ? c.origin : "(none)") << " on " << c.host;
    }
}

TEST(WebRules, ForwardedAddress) {
    // The last entry decides, after trimming. If it is not a bare address the result is empty,
    // with no step back to an earlier entry; a port or brackets already spoil it.
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"198.51.100.1, 203.0.113.9", "203.0.113.9"},
        {" 198.51.100.1 ,2001:db8::1 ", "2001:db8::1"},
        {"203.0.113.9, not-an-address", ""},
        {"203.0.113.9:1234", ""},
        {"[2001:db8::1]", ""},
        {"", ""},
        {",", ""},
    };
    for (auto [header, want] : cases) EXPECT_EQ(forwarded_address(header), want) << header;
}

TEST(WebRules, WindowSize) {
    // Both sizes must be written as plain integers from 1 to 1000, so 80.0 and 8e1 fail although
    // their value is whole. Unknown members are skipped, but the text must be well formed to its
    // end.
    const std::pair<const char*, std::optional<WindowSize>> cases[] = {
        {R"({"cols":80,"rows":25})", WindowSize{80, 25}},
        {R"( { "rows" : 30 , "cols" : 100 } )", WindowSize{100, 30}},
        {R"({"cols":1,"rows":1000,"type":"size","x":[]})", std::nullopt},  // arrays are no value here
        // 1000 is a size, kept as 255 like every line's window.
        {R"({"cols":1,"rows":1000,"type":"size","ok":true,"n":null,"f":-1.5e3})", WindowSize{1, 255}},
        {R"({"cols":1000,"rows":256})", WindowSize{255, 255}},
        {R"({"c\"ols":5,"cols":132,"rows":50})", WindowSize{132, 50}},
        {R"({"cols":80,"rows":25,"cols":90})", WindowSize{90, 25}},  // the last one counts
        {R"({"cols":80})", std::nullopt},
        {R"({"cols":"80","rows":25})", std::nullopt},
        {R"({"cols":80.0,"rows":25})", std::nullopt},
        {R"({"cols":8e1,"rows":25})", std::nullopt},
        {R"({"cols":0,"rows":25})", std::nullopt},
        {R"({"cols":-80,"rows":25})", std::nullopt},
        {R"({"cols":1001,"rows":25})", std::nullopt},
        {R"({"cols":99999999999999999999,"rows":25})", std::nullopt},
        {R"({"cols":80,"rows":25)", std::nullopt},
        {R"({"cols":80,"rows":25} x)", std::nullopt},
        {R"({"cols":80,"rows":25,})", std::nullopt},
        {R"({cols:80,rows:25})", std::nullopt},
        {R"([80,25])", std::nullopt},
        {"80x25", std::nullopt},
        {"", std::nullopt},
        {"{}", std::nullopt},
        {R"({"cols":80,"rows":25,"x":{}})", std::nullopt},  // nor objects
        {R"({"cols":80,"rows":25,"cols":"80"})", std::nullopt},  // the last one counts, even so
        {R"({"cols":80,"rows":25,"s":"\q"})", std::nullopt},
        {"{\"cols\":80,\"rows\":25,\"s\":\"\x01\"}", std::nullopt},
        {R"({"cols":80,"rows":25} // size)", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        std::optional<WindowSize> got = parse_window_size(text);
        EXPECT_EQ(got.has_value(), want.has_value()) << text;
        if (got && want) {
            EXPECT_EQ(got->cols, want->cols) << text;
            EXPECT_EQ(got->rows, want->rows) << text;
            EXPECT_LE(got->cols, MAX_WINDOW_SIZE) << text;
            EXPECT_LE(got->rows, MAX_WINDOW_SIZE) << text;
        }
    }
}

// 200 messages within any one second are taken; the 201st is not, and a
// second later there is room again.
TEST(WebRules, MessageRate) {
    // Times are in nanoseconds; this is one millisecond.
    constexpr int64_t MS = 1'000'000;
    MessageRate rate;
    int64_t t = 5'000 * MS;
    for (int i = 0; i < MessageRate::LIMIT; ++i) EXPECT_TRUE(rate.allow(t + i * MS)) << i;
    // The messages taken lie at 0 to 199 ms, so at 999 ms all 200 are less than a second old.
    EXPECT_FALSE(rate.allow(t + 999 * MS));
    // A steady 200 a second goes on for ever.
    MessageRate steady;
    for (int i = 0; i < 10 * MessageRate::LIMIT; ++i) {
        // Message i comes 200 * 5 = 1000 ms after message i - 200, which has just left the window.
        ASSERT_TRUE(steady.allow(t + i * 5 * MS)) << i;
    }
    // A burst after a quiet second is taken up to the limit.
    MessageRate burst;
    for (int i = 0; i < MessageRate::LIMIT; ++i) EXPECT_TRUE(burst.allow(t));
    EXPECT_FALSE(burst.allow(t + 999 * MS));
    // An age of exactly 1000 ms is already outside the window.
    EXPECT_TRUE(burst.allow(t + 1000 * MS));
}

}  // namespace
