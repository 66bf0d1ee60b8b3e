// The difference's choices: a scroll or a clear first when that is shorter,
// unchanged cells skipped or written again, whichever costs less.
#include "term/wire_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "term/ansi_codes.h"
#include "term/avatar_codes.h"
#include "term/terminal_decoder.h"
#include "tests/support/screen_compare.h"

namespace {

void fill(LocalScreen& screen) {
    for (int r = 1; r <= 25; ++r) {
        screen.gotoxy(1, r);
        std::string line = "Line " + std::to_string(r) + " of a full screen of text";
        screen.write(line.data(), line.size());
    }
}

bool same(const TerminalDecoder& term, const LocalScreen& screen) {
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            bool under_cursor = c == screen.cursor_column() - 1 && r == screen.cursor_row() - 1;
            if (!shows_cell(term.cell0(c, r), screen.cell0(c, r), under_cursor)) return false;
        }
    }
    return term.col() == screen.cursor_column() - 1 && term.row() == screen.cursor_row() - 1;
}

}  // namespace

TEST(WireEncoder, AScrolledScreenGoesOutAsAScroll) {
    for (bool avatar : {false, true}) {
        AnsiCodes ansi(Charset::Cp437);
        AvatarCodes avt(Charset::Cp437, false, true);
        WireCodes& codes = avatar ? static_cast<WireCodes&>(avt) : ansi;
        LocalScreen screen;
        fill(screen);
        WireState st;
        TerminalDecoder term(false);
        std::string bytes;
        encode_difference(codes, st, screen, true, bytes);
        term.feed(bytes);
        size_t full = bytes.size();
        screen.gotoxy(1, 25);
        screen.write("\n\nnew", 5);
        bytes.clear();
        encode_difference(codes, st, screen, false, bytes);
        term.feed(bytes);
        EXPECT_TRUE(same(term, screen)) << term.dump();
        EXPECT_LT(bytes.size(), full / 4) << (avatar ? "avatar" : "ansi");
        EXPECT_NE(bytes.find("\n\n"), std::string::npos);
    }
}

TEST(WireEncoder, AFormFeedGoesOutAsAClear) {
    AnsiCodes codes(Charset::Cp437);
    LocalScreen screen;
    fill(screen);
    WireState st;
    TerminalDecoder term(false);
    std::string bytes;
    encode_difference(codes, st, screen, true, bytes);
    term.feed(bytes);
    screen.put(12);
    screen.write("Hi", 2);
    bytes.clear();
    encode_difference(codes, st, screen, false, bytes);
    term.feed(bytes);
    EXPECT_TRUE(same(term, screen));
    EXPECT_EQ(bytes, "\x1b[2J\x1b[HHi");
}

TEST(WireEncoder, ShortGapsAreWrittenAgainLongOnesSkipped) {
    AnsiCodes codes(Charset::Cp437);
    LocalScreen screen;
    WireState st;
    std::string bytes;
    screen.gotoxy(1, 5);
    screen.write("abcdefghijklmnopqrstuvwxyz", 26);
    encode_difference(codes, st, screen, true, bytes);
    // Two changes one cell apart: the cell between goes out again.
    screen.gotoxy(3, 5);
    screen.put('C');
    screen.gotoxy(5, 5);
    screen.put('E');
    screen.gotoxy(3, 5);
    bytes.clear();
    encode_difference(codes, st, screen, false, bytes);
    EXPECT_EQ(bytes, "\x1b[24DCdE\b\b\b");
    // Twenty cells apart: a move is shorter.
    screen.gotoxy(1, 5);
    screen.put('A');
    screen.gotoxy(22, 5);
    screen.put('V');
    bytes.clear();
    encode_difference(codes, st, screen, false, bytes);
    EXPECT_EQ(bytes, "\rA\x1b[20CV");
}

TEST(WireEncoder, BlanksGoOutInTheColoursInForce) {
    // A row of text over a row of x's: "Oslo" and "Bergen" in one colour,
    // blanks of another foreground between them and to the end of the row.
    // A blank shows no foreground, so one colour does for the row, and the
    // blanks that end it, over black, are erased in the colour in force;
    // but the blank the cursor rests on has its own colours, since a
    // terminal may draw the cursor in the cell's foreground.
    struct Case {
        const char* name;
        uint8_t text;
        uint8_t blanks;  // between the words and after them
        int cursor_col;
        size_t colour_codes;
        bool erased;
    };
    const Case cases[] = {
        {"on blue", 0x1B, 0x1F, 1, 1, false},
        {"on blue, cursor on a blank", 0x1B, 0x1F, 7, 3, false},
        {"on black, erased", 0x0B, 0x07, 1, 1, true},
        {"on black, cursor on the erased blanks", 0x0B, 0x07, 30, 2, true},
        {"blue text, black blanks", 0x1B, 0x07, 1, 4, true},
    };
    for (const Case& c : cases) {
        AnsiCodes codes(Charset::Cp437);
        LocalScreen screen;
        screen.gotoxy(1, 3);
        std::string xs(80, 'x');
        screen.write(xs.data(), xs.size());
        WireState st;
        TerminalDecoder term(false);
        std::string bytes;
        encode_difference(codes, st, screen, true, bytes);
        term.feed(bytes);

        screen.gotoxy(1, 3);
        screen.set_color(c.text);
        screen.write("Oslo", 4);
        screen.set_color(c.blanks);
        screen.write("     ", 5);
        screen.set_color(c.text);
        screen.write("Bergen", 6);
        screen.set_color(c.blanks);
        screen.clear_eol();
        screen.gotoxy(c.cursor_col, 3);
        bytes.clear();
        encode_difference(codes, st, screen, false, bytes);
        term.feed(bytes);
        EXPECT_TRUE(same(term, screen)) << c.name << "\n" << term.dump();
        EXPECT_EQ(term.cell0(c.cursor_col - 1, 2), screen.cell0(c.cursor_col - 1, 2)) << c.name;
        size_t sgr = 0;
        for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
            size_t end = bytes.find_first_not_of("0123456789;", at + 2);
            if (end != std::string::npos && bytes[end] == 'm') ++sgr;
        }
        EXPECT_EQ(sgr, c.colour_codes) << c.name << ": " << bytes;
        EXPECT_EQ(bytes.find("\x1b[K") != std::string::npos, c.erased) << c.name << ": " << bytes;
    }
}
