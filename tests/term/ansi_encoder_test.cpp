// ANSI checked against pyte, an emulator that is not ours: random output
// calls in UTF-8, every flush decoded, screen, colours and cursor compared.
// pyte keeps no blink; the decoder of our own checks that bit
// (terminal_test.cpp).  Plus the costs that the codes are chosen by.
#include "term/ansi_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "term/terminal.h"
#include "host/records.h"
#include "tests/support/screen_script.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_decoder.h"

namespace {

// Checks ANSI output end to end and piece by piece. Scripted screen calls drive a LocalScreen and
// a Terminal together, and what each flush sends is stored as a frame with its length in front.
// One pyte run over the whole recording yields 26-line blocks, compared with the LocalScreen as it
// stood at the same flush. Frames, expected blocks and their labels are matched by index, so they
// must be added together. The other tests compare exact bytes for moves, colours, erasing, the
// corner and control cells.
void frame(std::string& recording, const std::string& bytes) {
    uint32_t n = uint32_t(bytes.size());
    // Low byte first: a flush of 300 bytes is preceded by 2C 01 00 00.
    for (int i = 0; i < 4; ++i) recording.push_back(char(n >> (8 * i) & 0xFF));
    recording += bytes;
}

// Four FF bytes stand where a frame's length would be, a value no real flush reaches, so the mark
// cannot be taken for a frame.
void new_screen(std::string& recording) { recording += std::string(4, char(0xFF)); }

// Each cell becomes nine characters: six hex digits of the code point, foreground, background,
// bold. An 'A' in 0x1E gives 000041, 3, 4, 1. first_difference counts on this width. The blink bit
// is masked out of the background.
std::string pyte_cell(const ScreenCell& cell) {
    char text[16];
    char32_t cp = cp437_to_unicode(cell.ch);
    int fg = ansi_colour(cell.attr & 7);
    int bg = ansi_colour(cell.attr >> 4 & 7);
    std::snprintf(text, sizeof text, "%06x%d%d%d", unsigned(cp), fg, bg, (cell.attr & 8) ? 1 : 0);
    return text;
}

std::string pyte_rows(const LocalScreen& screen) {
    std::string out;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) out += pyte_cell(screen.cell0(c, r));
        out += "\n";
    }
    // The screen counts its cursor from 1, the text from 0. This line is the 26th of the block,
    // after the 25 rows.
    out += "cursor " + std::to_string(screen.cursor_column() - 1) + " " +
           std::to_string(screen.cursor_row() - 1) + "\n";
    return out;
}

// Runs pyte over the recording; one block of 26 lines per frame.
std::vector<std::string> run_pyte(const std::string& recording) {
    TempDir dir;
    write_file(dir / "rec", recording);
    std::string command = "/usr/bin/python3 " PELORAND_SOURCE_DIR "/tests/support/pyte_screen.py " +
                          dir / "rec" + " > " + dir / "out";
    // A failure here does not stop the test; the caller's check of the block count does, before
    // any block is indexed.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream lines(read_file(dir / "out"));
    std::vector<std::string> blocks;
    std::string line, block;
    int count = 0;
    while (std::getline(lines, line)) {
        block += line + "\n";
        // Only full blocks are kept, so output cut short shows up as a missing block.
        if (++count == 26) {
            blocks.push_back(block);
            block.clear();
            count = 0;
        }
    }
    return blocks;
}

// The first row that differs, both ways, or empty.
std::string first_difference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    int row = 1;
    while (std::getline(a, la)) {
        if (!std::getline(b, lb)) return "missing row " + std::to_string(row);
        if (la != lb) {
            size_t i = 0;
            while (i < la.size() && i < lb.size() && la[i] == lb[i]) ++i;
            // i / 9 is the cell that holds the first differing character: i = 20 gives cell 2,
            // reported as column 3. The text is cut at the cell's start, 18 characters being that
            // cell and its neighbour.
            return "row " + std::to_string(row) + " column " + std::to_string(i / 9 + 1) + ":\n want " +
                   la.substr(i / 9 * 9, 18) + "\n got  " + lb.substr(i / 9 * 9, 18);
        }
        ++row;
    }
    return {};
}

}  // namespace

TEST(AnsiEncoder, PyteDecodesTheLocalScreenInUtf8) {
    std::string recording;
    std::vector<std::string> expected;
    std::vector<std::string> where;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Screen and terminal start anew with each seed, so the decoder must too. Within a seed
        // they live on, and later flushes build on what earlier ones sent.
        new_screen(recording);
        LocalScreen screen;
        Terminal terminal(Charset::Utf8, false);
        auto script = random_screen_script(seed, 300);
        for (size_t i = 0; i < script.size(); ++i) {
            apply_step(script[i], screen, &terminal);
            if (script[i].kind != ScreenStep::Flush) continue;
            std::string bytes;
            terminal.flush(screen, UF_ANSI, bytes);
            frame(recording, bytes);
            expected.push_back(pyte_rows(screen));
            where.push_back("seed " + std::to_string(seed) + ", step " + std::to_string(i + 1));
        }
    }
    std::vector<std::string> decoded = run_pyte(recording);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string diff = first_difference(expected[i], decoded[i]);
        ASSERT_EQ(diff, "") << where[i];
    }
}

TEST(AnsiEncoder, CheapestMoves) {
    struct Case {
        WireCursor from;
        int col, row;
        const char* want;
    };
    const Case cases[] = {
        {{5, 5, false}, 0, 0, "\x1b[H"},
        {{5, 5, false}, 0, 9, "\x1b[10H"},
        {{5, 5, false}, 11, 9, "\x1b[10;12H"},
        {{5, 5, true}, 6, 5, "\x1b[C"},
        {{5, 5, true}, 4, 5, "\b"},
        {{5, 5, true}, 2, 5, "\b\b\b"},
        {{50, 5, true}, 40, 5, "\x1b[10D"},
        {{50, 5, true}, 0, 5, "\r"},
        {{50, 15, true}, 0, 16, "\x1b[B\r"},
        {{50, 5, true}, 1, 6, "\x1b[7;2H"},
        {{5, 5, true}, 5, 3, "\x1b[2A"},
        {{5, 5, true}, 70, 20, "\x1b[21;71H"},
    };
    // The shortest form wins. Three columns back are three backspaces, since ESC [ 3 D takes four
    // bytes, but ten back take the five bytes of ESC [ 10 D. From 50,15 to 0,16, ESC [ B and CR
    // make four bytes against five for ESC [ 17 H. Where the third field of the start is false,
    // the wanted move is absolute.
    AnsiCodes codes(Charset::Cp437);
    for (const Case& c : cases) {
        std::string out;
        codes.append_move(c.from, c.col, c.row, out);
        EXPECT_EQ(out, c.want) << "from " << c.from.col << "," << c.from.row << " to " << c.col << "," << c.row;
    }
}

TEST(AnsiEncoder, OnlyTheNeededColourChanges) {
    struct Case {
        int from;
        uint8_t to;
        const char* want;
    };
    const Case cases[] = {
        {-1, 0x07, "\x1b[0m"},
        {-1, 0x1F, "\x1b[0;1;44m"},   // bright white on blue
        {-1, 0x8C, "\x1b[0;1;5;31m"},  // blinking bright red
        {0x07, 0x0F, "\x1b[1m"},
        {0x07, 0x01, "\x1b[34m"},      // blue is ANSI 4
        {0x07, 0x04, "\x1b[31m"},      // red is ANSI 1
        {0x1F, 0x1E, "\x1b[33m"},
        {0x1F, 0x17, "\x1b[0;44m"},    // bold off needs SGR 0
        {0x87, 0x07, "\x1b[0m"},
        {0x30, 0x30, ""},
    };
    // From -1 nothing can be assumed, so the codes begin with 0. Bold and blink are also taken
    // away by 0, which resets the colours too: 0x1F to 0x17 must send the blue background again,
    // but not the default foreground.
    AnsiCodes codes(Charset::Cp437);
    for (const Case& c : cases) {
        WireState st;
        st.attr = c.from;
        std::string out;
        codes.set_attr(st, c.to, out);
        EXPECT_EQ(out, c.want) << c.from << " to " << int(c.to);
    }
}

TEST(AnsiEncoder, BlanksToTheEndOfALineAreErased) {
    LocalScreen screen;
    Terminal terminal(Charset::Cp437, false);
    std::string bytes;
    screen.gotoxy(1, 3);
    std::string full(80, 'x');
    screen.write(full.data(), full.size());
    terminal.flush(screen, UF_ANSI, bytes);
    bytes.clear();
    screen.gotoxy(11, 3);
    screen.clear_eol();
    // The cursor ends where the erasing begins, so no move follows ESC [ K. The one before it goes
    // from column 80 to 11, 69 to the left.
    screen.gotoxy(11, 3);
    terminal.flush(screen, UF_ANSI, bytes);
    EXPECT_EQ(bytes, "\x1b[69D\x1b[K");
}

TEST(AnsiEncoder, TheCornerWithAutowrapOff) {
    LocalScreen screen;
    Terminal terminal(Charset::Cp437, false);
    std::string bytes;
    // Sends the blank screen first, so that the bytes compared below are those of the corner
    // alone.
    terminal.flush(screen, UF_ANSI, bytes);
    bytes.clear();
    screen.gotoxy(80, 25);
    screen.put('Z');
    terminal.flush(screen, UF_ANSI, bytes);
    EXPECT_EQ(bytes, "\x1b[25;80H\x1b[?7lZ\x1b[?7h\x1b[25;80H");
    TerminalDecoder term(false);
    term.feed("\x1b[0m\x1b[2J\x1b[HTop");
    term.feed(bytes);
    EXPECT_EQ(term.cell0(0, 0).ch, 'T');  // nothing scrolled
    EXPECT_EQ(term.cell0(79, 24).ch, 'Z');
}

TEST(AnsiEncoder, ControlCellsInCp437GoOutPrintable) {
    for (int b = 0; b < 256; ++b) {
        std::string out;
        append_glyph(out, uint8_t(b), Charset::Cp437);
        ASSERT_EQ(out.size(), 1u);
        bool control = b == 7 || b == 8 || b == 10 || b == 12 || b == 13 || b == 22 || b == 25 || b == 27;
        EXPECT_EQ(cp437_is_terminal_control(uint8_t(b)), control) << b;
        if (control) {
            // The substitute must not be a control itself, or the terminal would act on it instead
            // of showing a glyph.
            EXPECT_FALSE(cp437_is_terminal_control(uint8_t(out[0]))) << b;
        } else {
            EXPECT_EQ(uint8_t(out[0]), b);
        }
    }
}
