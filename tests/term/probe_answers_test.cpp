// Finding out the caller's terminal: the cursor reports and the decision.
#include "term/probe_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "host/cp437.h"

// Checks how a caller's answers become a choice of terminal, one step at a time.
// take_cursor_reports lifts complete reports out of the input in their order and leaves keys and
// broken or half-arrived sequences where they were. decide_terminal then weighs the first and
// second report against the setting, and parse_charset_setting reads such a setting from text.
TEST(TerminalDetect, TakesCursorReportsOutOfTheInput) {
    struct Case {
        std::string input;
        std::vector<CursorReport> reports;
        std::string rest;
    } cases[] = {
        {"\x1b[1;1R", {{1, 1}}, ""},
        {"a\x1b[12;40Rb", {{12, 40}}, "ab"},
        {"\x1b[3;1R\x1b[3;4R", {{3, 1}, {3, 4}}, ""},
        {"\x1b[A", {}, "\x1b[A"},            // a cursor key stays a key
        {"\x1b[5;", {}, "\x1b[5;"},          // unfinished: kept for later
        {"\x1b[;5R", {}, "\x1b[;5R"},
        {"\x1b[999999999999;1R", {}, "\x1b[999999999999;1R"},
        {"\x1b", {}, "\x1b"},
        {"x\x1b[2;2", {}, "x\x1b[2;2"},
    };
    for (auto& c : cases) {
        std::string input = c.input;
        auto reports = take_cursor_reports(input);
        // Dropping the first byte keeps a leading escape out of the message. An input needs at
        // least one byte, since substr(1) throws on an empty string.
        EXPECT_EQ(reports, c.reports) << c.input.substr(1);
        EXPECT_EQ(input, c.rest) << c.input.substr(1);
    }
}

TEST(TerminalDetect, Decision) {
    using R = std::optional<CursorReport>;
    struct Case {
        R first, second;
        CharsetSetting setting;
        bool ansi;
        Charset charset;
        // The fallback when neither the setting nor the reports decide.
        Charset unknown = Charset::Cp437;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, false, Charset::Cp437},
        {CursorReport{5, 1}, CursorReport{5, 1}, std::nullopt, true, Charset::Utf8},
        {CursorReport{5, 1}, CursorReport{5, 4}, std::nullopt, true, Charset::Cp437},
        {CursorReport{5, 1}, std::nullopt, std::nullopt, true, Charset::Cp437},
        {CursorReport{5, 1}, CursorReport{5, 4}, Charset::Utf8, true, Charset::Utf8},
        {CursorReport{5, 1}, CursorReport{5, 1}, Charset::Cp437, true, Charset::Cp437},
        {std::nullopt, std::nullopt, Charset::Utf8, false, Charset::Utf8},
        // Where UTF-8 is the rule, what the answers cannot tell is UTF-8;
        // a terminal whose cursor moved is still code page 437.
        {std::nullopt, std::nullopt, std::nullopt, false, Charset::Utf8, Charset::Utf8},
        {CursorReport{5, 1}, std::nullopt, std::nullopt, true, Charset::Utf8, Charset::Utf8},
        {CursorReport{5, 1}, CursorReport{5, 4}, std::nullopt, true, Charset::Cp437, Charset::Utf8},
        {std::nullopt, std::nullopt, Charset::Cp437, false, Charset::Cp437, Charset::Utf8},
    };
    int i = 0;
    for (auto& c : cases) {
        // Column 1 in both reports gives UTF-8, column 1 and then 4 gives code page 437; a setting
        // overrules either.
        auto probe = decide_terminal(c.first, c.second, c.setting, c.unknown);
        EXPECT_EQ(probe.ansi, c.ansi) << "case " << i;
        EXPECT_EQ(probe.charset, c.charset) << "case " << i;
        ++i;
    }
    EXPECT_EQ(parse_charset_setting("utf-8"), Charset::Utf8);
    EXPECT_EQ(parse_charset_setting("cp437"), Charset::Cp437);
    // Two optionals are nested: "auto" is a valid setting that names no character set, so the
    // outer one is full and the inner one empty. A bare nullopt would mean text that is no setting
    // at all.
    EXPECT_EQ(parse_charset_setting("auto"), std::optional<CharsetSetting>(std::in_place));
    EXPECT_EQ(parse_charset_setting("UTF8"), std::nullopt);
}
