// The coded line printer: colour codes, codes cut short, the editor's frame
// lines, and lines longer than the old work buffer.
#include "screen/coded_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

// The trace of one line, with each positioned character as "c,r 'x'".
std::string calls_of(TestHost& host, int16_t column, int16_t row, const std::string& text) {
    host.trace.clear();
    print_coded_line(column, row, text.c_str());
    std::string out;
    for (size_t i = 0; i < host.trace.size(); ++i) {
        const std::string& line = host.trace[i];
        if (line.rfind("gotoxy ", 0) == 0 && i + 1 < host.trace.size() &&
            host.trace[i + 1].rfind("print ", 0) == 0) {
            out += line.substr(7) + " " + host.trace[i + 1].substr(6) + "\n";
            ++i;
        } else {
            out += line + "\n";
        }
    }
    return out;
}

struct CodedCase {
    std::string text;
    std::string calls;
};

// Printed at column 5, row 3.
const CodedCase CODED_CASES[] = {
    {"", ""},
    {"ab", "5,3 \"a\"\n6,3 \"b\"\n"},
    {"~031~ab", "color 31\n5,3 \"a\"\n6,3 \"b\"\n"},
    {"a~016~b", "5,3 \"a\"\ncolor 16\n6,3 \"b\"\n"},
    // A code at the very end sets the colour and prints nothing more.
    {"a~048~", "5,3 \"a\"\ncolor 48\n"},
    // Non-digits in a code are dropped; a short code swallows a character.
    {"~1x2y~Z", "color 12\n5,3 \"~\"\n6,3 \"Z\"\n"},
    {"~12~AB", "color 12\n5,3 \"B\"\n"},
    {"~~~~~A", "color 0\n5,3 \"A\"\n"},
    {"~9999x", "color 15\n5,3 \"x\"\n"},  // 9999 keeps its low byte
    // The byte after a code is printed without a check for another code.
    {"~016~~031~x", "color 16\n5,3 \"~\"\n6,3 \"0\"\n7,3 \"3\"\n8,3 \"1\"\ncolor 0\n"},
    // Cut short by the end of the text: only the bytes that are there.
    {"ab~01", "5,3 \"a\"\n6,3 \"b\"\ncolor 1\n"},
    {"ab~", "5,3 \"a\"\n6,3 \"b\"\ncolor 0\n"},
    {"~7", "color 7\n"},
    // Control bytes are characters like any other.
    {"\x01", "5,3 \"\\x01\"\n"},
};

TEST(PrintCodedLine, Table) {
    TestHost host;
    for (const CodedCase& c : CODED_CASES) {
        EXPECT_EQ(calls_of(host, 5, 3, c.text), c.calls) << "text \"" << c.text << "\"";
    }
}

TEST(PrintCodedLine, EmptyTextLeavesTheColour) {
    TestHost host;
    host.screen.set_color(42);
    print_coded_line(1, 1, "");
    EXPECT_TRUE(host.trace.empty());
    EXPECT_EQ(host.screen.color(), 42);
}

// The k-th printed character lands in column + k, whatever codes precede.
TEST(PrintCodedLine, EachCharacterIsPositioned) {
    TestHost host;
    print_coded_line(10, 2, "A~001~B~002~~003~C");
    // The last "~" has only "C" left for its code: colour 0, nothing printed.
    EXPECT_EQ(host.row_text(2).substr(9, 7), "AB~003 ");
    EXPECT_EQ(host.attr_runs(2), "7*10 1*1 2*4 7*65");
    EXPECT_EQ(host.screen.color(), 0);
}

// The editor's frame sides and bottom on the screen.
TEST(PrintCodedLine, EditorFrameLines) {
    TestHost host;
    const std::string blanks(49, ' ');
    print_coded_line(15, 7, ("~063~\xB3" + blanks + "~048~\xB3").c_str());
    EXPECT_EQ(host.row_text(7), std::string(14, ' ') + "│" + blanks + "│" + std::string(15, ' '));
    EXPECT_EQ(host.attr_runs(7), "7*14 63*50 48*1 7*15");
    EXPECT_EQ(host.screen.color(), 48);

    print_coded_line(15, 8, ("~063~\xC0~048~" + std::string(49, '\xC4') + "\xD9").c_str());
    std::string edge;
    for (int i = 0; i < 49; ++i) edge += "─";
    EXPECT_EQ(host.row_text(8), std::string(14, ' ') + "└" + edge + "┘" + std::string(15, ' '));
    EXPECT_EQ(host.attr_runs(8), "7*14 63*1 48*50 7*15");

    host.trace.clear();
    print_coded_line(15, 9, ("~031~\xB3" + blanks + "~016~\xB3").c_str());
    EXPECT_EQ(host.trace_matching("print").size(), 51u);
    EXPECT_EQ(host.attr_runs(9), "7*14 31*50 16*1 7*15");
    EXPECT_EQ(host.screen.color(), 16);
}

// A line longer than 507 bytes is printed whole.
TEST(PrintCodedLine, LongLinePrintsCompletely) {
    TestHost host;
    std::string text(600, 'x');
    text += "~020~y";
    host.trace.clear();
    print_coded_line(1, 1, text.c_str());
    ASSERT_EQ(host.trace.size(), 601u * 2 + 1);
    EXPECT_EQ(host.trace[1198], "gotoxy 600,1");
    EXPECT_EQ(host.trace[1200], "color 20");
    EXPECT_EQ(host.trace[1201], "gotoxy 601,1");
    EXPECT_EQ(host.trace[1202], "print \"y\"");
}

}  // namespace
