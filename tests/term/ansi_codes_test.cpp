// ANSI checked against pyte, an emulator that is not ours: random output
// calls, every flush decoded, screen, colours and cursor compared.
// pyte keeps no blink; the decoder of our own checks that bit
// (terminal_test.cpp).  Plus the costs that the codes are chosen by.
#include "term/ansi_codes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "term/terminal.h"
#include "host/records.h"
#include "tests/support/pyte_recording.h"
#include "tests/support/screen_compare.h"
#include "tests/support/screen_script.h"
#include "term/terminal_decoder.h"

TEST(AnsiEncoder, PyteDecodesTheLocalScreenInUtf8) {
    PyteRecording pyte;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        pyte.new_screen(80, 25, Charset::Utf8);
        LocalScreen screen;
        Terminal terminal(Charset::Utf8, false);
        auto script = random_screen_script(seed, 300);
        for (size_t i = 0; i < script.size(); ++i) {
            apply_step(script[i], screen, &terminal);
            if (script[i].kind != ScreenStep::Flush) continue;
            std::string bytes;
            terminal.flush(screen, UF_ANSI, bytes);
            pyte.frame(bytes, screen, UF_ANSI, "seed " + std::to_string(seed) + ", step " + std::to_string(i + 1));
        }
    }
    EXPECT_EQ(pyte.check(), "");
}

TEST(AnsiEncoder, PyteShowsTheFormAtTheTopLeftOfAnyWindow) {
    // pyte defers the wrap after the last column; in a larger window the
    // form stays at the top left with nothing beside or below it, in a
    // smaller one the cells inside are the screen's and nothing scrolled
    // (a scroll would show as rows out of place); in each character set.
    std::vector<WindowSize> windows(std::begin(kCallerWindows), std::end(kCallerWindows));
    windows.push_back({81, 26});
    windows.push_back({40, 12});
    PyteRecording pyte;
    for (const TerminalKind& set : kTerminalKinds) {
        if (emulation_for_flags(set.flags) != Emulation::Ansi) continue;
        for (const WindowSize& w : windows) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                pyte.new_screen(w.cols, w.rows, set.charset);
                LocalScreen screen;
                Terminal terminal(set.charset, false);
                terminal.set_window(w.cols, w.rows);
                auto script = random_screen_script(seed + 500, 300);
                for (size_t i = 0; i < script.size(); ++i) {
                    apply_step(script[i], screen, &terminal);
                    if (script[i].kind != ScreenStep::Flush) continue;
                    // Now and then a full repaint, as after a new connection.
                    if (i % 97 == 0) terminal.invalidate();
                    std::string bytes;
                    terminal.flush(screen, set.flags, bytes);
                    pyte.frame(bytes, screen, set.flags,
                               std::string(set.name) + ", " + std::to_string(w.cols) + "x" + std::to_string(w.rows) +
                                   ", seed " + std::to_string(seed) + ", step " + std::to_string(i + 1));
                }
            }
        }
    }
    EXPECT_EQ(pyte.check(), "");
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
        {{50, 15, true}, 0, 16, "\n\r"},
        {{50, 5, true}, 1, 6, "\n\r\x1b[C"},
        {{5, 5, true}, 5, 6, "\n"},              // a line feed keeps the column
        {{5, 5, true}, 7, 6, "\n\x1b[2C"},
        {{50, 15, true}, 0, 18, "\n\n\n\r"},
        {{50, 15, true}, 0, 19, "\x1b[20H"},     // four line feeds cost more
        {{20, 5, true}, 10, 6, "\n\x1b[10D"},
        {{5, 5, true}, 5, 3, "\x1b[2A"},
        {{5, 5, true}, 70, 20, "\x1b[21;71H"},
    };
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
        {0x1F, 0x07, "\x1b[0m"},
        {-1, 0x1F, "\x1b[0;1;44m"},   // bright white on blue
        {-1, 0x8C, "\x1b[0;1;5;31m"},  // blinking bright red
        {0x07, 0x0F, "\x1b[1m"},
        {0x07, 0x01, "\x1b[34m"},      // blue is ANSI 4
        {0x07, 0x04, "\x1b[31m"},      // red is ANSI 1
        {0x1F, 0x1E, "\x1b[33m"},
        {0x1F, 0x17, "\x1b[0;44m"},    // bold off needs SGR 0
        {0x87, 0x07, "\x1b[0m"},
        {0x9E, 0x1F, "\x1b[0;1;44m"},  // blink off: from scratch
        {0x30, 0x30, ""},
    };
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
    screen.gotoxy(11, 3);
    terminal.flush(screen, UF_ANSI, bytes);
    EXPECT_EQ(bytes, "\x1b[69D\x1b[K");
}

// The codes alone, as the sysop's tools write them to their own terminal:
// 1-based on the wire, the parameters in the order given, and the row or
// column 1 left out where a terminal takes it as the default.
TEST(AnsiEncoder, TheCodesOneByOne) {
    struct Case {
        std::string made;
        std::string wanted;
    };
    const Case cases[] = {
        {ansi_position(0, 0), "\x1b[H"},
        {ansi_position(0, 25), "\x1b[26H"},
        {ansi_position(4, 0), "\x1b[1;5H"},
        {ansi_position(79, 24), "\x1b[25;80H"},
        {ansi_sgr({SGR_RESET}), "\x1b[0m"},
        {ansi_sgr({SGR_RESET, SGR_REVERSE}), "\x1b[0;7m"},
        {ansi_sgr({SGR_RESET, SGR_BOLD, SGR_REVERSE}), "\x1b[0;1;7m"},
        {ansi_sgr({SGR_BLINK, 33, 44}), "\x1b[5;33;44m"},
        {ansi_full_sgr(0x07), "\x1b[0m"},
        {ansi_full_sgr(0x0E), "\x1b[0;1;33m"},
        // Bright red on blue, blinking: red and blue trade places.
        {ansi_full_sgr(0x9C), "\x1b[0;1;5;31;44m"},
        {std::string(ansi_erase_eol()), "\x1b[K"},
        {std::string(ansi_clear_screen()), "\x1b[2J\x1b[H"},
        {std::string(ansi_save_cursor()) + std::string(ansi_restore_cursor()), "\x1b" "7\x1b" "8"},
        {ansi_window_title("Node 1: Anna"), "\x1b]2;Node 1: Anna\a"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, c.wanted);
}

// A move from nowhere is the absolute position, whatever the cursor was.
TEST(AnsiEncoder, AMoveFromAnUnknownCursorIsThePosition) {
    AnsiCodes codes(Charset::Cp437);
    for (int row : {0, 1, 24}) {
        for (int col : {0, 1, 79}) {
            std::string out;
            codes.append_move(WireCursor{col, row, false}, col, row, out);
            EXPECT_EQ(out, ansi_position(col, row)) << col << "," << row;
        }
    }
}

TEST(AnsiEncoder, TheCornerWithAutowrapOff) {
    LocalScreen screen;
    Terminal terminal(Charset::Cp437, false);
    std::string bytes;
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
            EXPECT_FALSE(cp437_is_terminal_control(uint8_t(out[0]))) << b;
        } else {
            EXPECT_EQ(uint8_t(out[0]), b);
        }
    }
}
