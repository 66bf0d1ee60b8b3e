// The difference's choices: a scroll or a clear first when that is shorter,
// unchanged cells skipped or written again, whichever costs less.
#include "term/wire_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "term/ansi_encoder.h"
#include "term/avatar_encoder.h"
#include "term/terminal_decoder.h"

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
            if (!(term.cell0(c, r) == screen.cell0(c, r))) return false;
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
