// The markup printer: every escape, its abandoned forms, doubled lead
// bytes, relative moves and the positions that keep the cursor's row or
// column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/markup.h"
#include "tests/support/test_host.h"

namespace {

// The host calls of one print, with runs of printed characters joined into
// one "put" line so that the expectations read like the text.
std::string calls_of(TestHost& host, const std::string& text, uint8_t highlighted = 0) {
    host.trace.clear();
    print_markup(text.c_str(), highlighted);
    std::string out;
    std::string run;
    auto flush = [&] {
        if (run.empty()) return;
        out += "put \"" + run + "\"\n";
        run.clear();
    };
    for (const std::string& line : host.trace) {
        if (line.rfind("putc ", 0) == 0) {
            int c = std::stoi(line.substr(5));
            if (c >= 32 && c < 127) {
                run.push_back(char(c));
                continue;
            }
            flush();
            out += line + "\n";
            continue;
        }
        flush();
        out += line + "\n";
    }
    flush();
    return out;
}

struct MarkupCase {
    std::string text;
    uint8_t highlighted;
    std::string calls;
};

// The cursor stands at column 10, row 5 before each case.
const MarkupCase MARKUP_CASES[] = {
    {"", 0, ""},
    {"abc", 0, "put \"abc\"\n"},
    // The worked example in both states.
    {"%20,10%@48,31@Username ", 0, "gotoxy 20,10\ncolor 48\nput \"Username \"\n"},
    {"%20,10%@48,31@Username ", 1, "gotoxy 20,10\ncolor 31\nput \"Username \"\n"},
    {"% 7, 4%@112,31@Alias", 0, "gotoxy 7,4\ncolor 112\nput \"Alias\"\n"},
    // Positions that keep the row or the column.
    {"%30,%x", 0, "gotoxy 30,5\nput \"x\"\n"},
    {"%30,0%", 0, "gotoxy 30,5\n"},
    {"%,8%", 0, "gotoxy 10,8\n"},
    {"%0,8%", 0, "gotoxy 10,8\n"},
    {"%0,0%", 0, "gotoxy 10,0\n"},
    {"%,%", 0, "gotoxy 10,0\n"},
    {"%1,2,3%", 0, "gotoxy 1,2\n"},  // a further comma is part of the second field
    {"%-3,-4%", 0, "gotoxy -3,-4\n"},
    // "%" without a comma prints one "%", doubled as well.
    {"%%", 0, "put \"%\"\n"},
    {"100%%", 0, "put \"100%\"\n"},
    {"a%dropped%b", 0, "put \"a%b\"\n"},
    // Never closed: the text after the lead byte, or after the comma.
    {"%20", 0, "put \"20\"\n"},
    {"%20,10", 0, "put \"10\"\n"},
    {"@48", 0, "put \"48\"\n"},
    {"@48,31", 1, "put \"31\"\n"},
    {"x%20,@31@y", 0, "put \"x\"\ncolor 31\nput \"y\"\n"},
    // Colours, one and two fields; an empty chosen field gives 0.
    {"@WEISS-BLAU@", 0, "color 31\n"},
    {"@WEISS-BLAU@", 1, "color 31\n"},
    {"@48,@", 1, "color 0\n"},
    {"@,31@", 0, "color 0\n"},
    {"@@", 0, "put \"@\"\n"},
    // Relative moves, either case, no limits.
    {"&D2&", 0, "gotoxy 10,7\n"},
    {"&u2&", 0, "gotoxy 10,3\n"},
    {"&L3&", 0, "gotoxy 7,5\n"},
    {"&r 4&", 0, "gotoxy 14,5\n"},
    {"&L20&", 0, "gotoxy -10,5\n"},
    {"&R&", 0, "gotoxy 10,5\n"},
    {"&&", 0, "put \"&\"\n"},
    {"a&", 0, "put \"a\"\n"},
    {"&xy", 0, "put \"xy\"\n"},
    {"&D12", 0, "put \"12\"\n"},
    // Block cursor: the byte after it is read as usual.
    {"*", 0, "color 112\nputc 219\ngotoxy 10,5\n"},
    {"*%%", 0, "color 112\nputc 219\ngotoxy 10,5\nput \"%\"\n"},
    {"**", 0, "put \"*\"\n"},
    {"***", 0, "put \"*\"\ncolor 112\nputc 219\ngotoxy 11,5\n"},
    // Host actions.
    {"$NEWS$", 0, "menu 60 NEWS\n"},
    {"$$", 0, "put \"$\"\n"},
    {"$NEWS", 0, "put \"NEWS\"\n"},
    {"~  RUN x~", 0, "text \"RUN x\" \"\"\n"},
    {"~~", 0, "put \"~\"\n"},
    {"~abc", 0, "put \"abc\"\n"},
    {"\xFC", 0, "print \"\\x0C\"\n"},
    {"\xFC" "a", 0, "print \"\\x0C\"\nput \"a\"\n"},
    {"\xFC\xFC", 0, "putc 252\n"},
    {"\xFD", 0, "menu 9 \n"},
    {"\xFD\xFD", 0, "putc 253\n"},
    // Pauses print nothing, whatever the count.
    {"a_1000_b", 0, "put \"ab\"\n"},
    {"_-5_", 0, ""},
    {"__", 0, "put \"_\"\n"},
    {"_12", 0, "put \"12\"\n"},
    // Macros: doubled, abandoned.
    {"^^", 0, "put \"^\"\n"},
    {"^NAME", 0, "put \"NAME\"\n"},
    // An abandoned escape's text is read again, escapes included.
    {"%@31@x", 0, "color 31\nput \"x\"\n"},
    {"@1,%5,6%", 0, "gotoxy 5,6\n"},
    // Markup characters inside a field are copied unchanged.
    {"$A@B$", 0, "menu 60 A@B\n"},
};

TEST(PrintMarkup, Table) {
    TestHost host;
    for (const MarkupCase& c : MARKUP_CASES) {
        host.screen.gotoxy(10, 5);
        EXPECT_EQ(calls_of(host, c.text, c.highlighted), c.calls)
            << "text \"" << c.text << "\" highlighted " << int(c.highlighted);
    }
}

TEST(PrintMarkup, MacroValueIsPrintedAsPlainText) {
    TestHost host;
    host.fixture_user();
    host.user.city().assign("100% @31@ ^NAME^");
    host.install();
    host.screen.gotoxy(1, 1);
    EXPECT_EQ(calls_of(host, "[^CITY^]"),
              "put \"[\"\nprint \"100% @31@ ^NAME^\"\nput \"]\"\n");
}

TEST(PrintMarkup, MacroWithWidthIsHandedOverWhole) {
    TestHost host;
    host.fixture_config();
    host.install();
    // "Harbour BBS" is 11 characters: 4 spaces before, 5 after.
    EXPECT_EQ(calls_of(host, "^bbsname::20^|"),
              "put \"    \"\nprint \"Harbour BBS\"\nput \"     |\"\n");
}

// The block cursor leaves the cursor on the block, so the next character
// overwrites it.
TEST(PrintMarkup, BlockCursorIsOverwritten) {
    TestHost host;
    host.screen.gotoxy(3, 2);
    print_markup("*X", 0);
    EXPECT_EQ(host.screen.cell(3, 2).ch, 'X');
    EXPECT_EQ(host.screen.cell(3, 2).attr, 0x70);
    EXPECT_EQ(host.screen.cursor_column(), 4);
}

// The frame top of the editor's boxes on the screen.
TEST(PrintMarkup, FrameTopOnScreen) {
    TestHost host;
    print_markup("%15, 6%@63@\xDA\xC4\xC4\xC4@48@\xBF", 0);
    EXPECT_EQ(host.row_text(6).substr(0, 14), std::string(14, ' '));
    EXPECT_EQ(host.row_text(6).substr(14, 15), "┌───┐");
    EXPECT_EQ(host.attr_runs(6), "7*14 63*4 48*1 7*61");
}

// A text of 255 bytes, and a longer one, print completely; escapes past
// byte 255 still work and nothing wraps back to the start.
TEST(PrintMarkup, LongTextsPrintCompletely) {
    for (size_t length : {size_t(255), size_t(256), size_t(300), size_t(1000)}) {
        TestHost host;
        std::string text(length, 'x');
        text.replace(length - 6, 6, "@31@yz");
        host.trace.clear();
        print_markup(text.c_str(), 0);
        ASSERT_EQ(host.trace.size(), length - 6 + 1 + 2) << "length " << length;
        EXPECT_EQ(host.trace[length - 6], "color 31") << "length " << length;
        EXPECT_EQ(host.trace.back(), "putc 122") << "length " << length;
    }
}

// An escape left open in a text longer than 255 bytes gives back the rest
// of the text, read from the byte after the lead (or after the comma).
TEST(PrintMarkup, UnclosedEscapeInALongText) {
    TestHost host;
    const std::string body(300, 'a');
    for (char lead : std::string("$%@^_~")) {
        bool two_fields = lead == '%' || lead == '@';
        std::string expected = two_fields ? "put \"b\"\n" : "put \"" + body + ",b\"\n";
        EXPECT_EQ(calls_of(host, lead + body + ",b"), expected) << "lead " << lead;
    }
}

// The colour is not restored at the end: a later text goes on in it.
TEST(PrintMarkup, ColourPersistsAfterTheCall) {
    TestHost host;
    print_markup("@31@a", 0);
    print_markup("b", 0);
    EXPECT_EQ(host.screen.cell(2, 1).attr, 31);
}

}  // namespace
