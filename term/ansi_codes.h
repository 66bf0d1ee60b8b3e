// ANSI as BBS terminals and ANSI.SYS understood it: cursor position,
// relative moves and line feeds, SGR 0, 1, 5, 30-37, 40-47, erase line,
// erase display, and autowrap off and on around the bottom-right cell.
// The codes are also here one by one, for what writes to a terminal of its
// own (the sysop's tools), with the few such a terminal takes beyond
// those: reverse video, the cursor saved and restored, the window's title.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "term/wire_encoder.h"

class AnsiCodes : public WireCodes {
public:
    explicit AnsiCodes(Charset charset) : WireCodes(charset) {}

    void append_move(const WireCursor& from, int col, int row, std::string& out) const override;
    void set_attr(WireState& st, uint8_t attr, std::string& out) override;
    int attr_cost(int from, uint8_t attr) const override;
    void erase_eol(WireState& st, std::string& out) override;
    void clear_screen(WireState& st, std::string& out) override;
    void write_cells(WireState& st, const ScreenCell* cells, int count, std::string& out) override;
    void write_bottom_right(WireState& st, const ScreenCell* row, std::string& out) override;
    int glyph_cost(uint8_t ch) const override;
};

// The SGR sequence that shows a PC attribute from scratch (SGR 0 first).
std::string ansi_full_sgr(uint8_t attr);

// SGR parameters besides the colours.  Reverse video swaps the terminal's
// own colours, whatever they are, which no PC attribute can say.
constexpr int SGR_RESET = 0;
constexpr int SGR_BOLD = 1;
constexpr int SGR_BLINK = 5;
constexpr int SGR_REVERSE = 7;

// SGR with these parameters, in this order.
std::string ansi_sgr(std::initializer_list<int> params);

// The cursor to (col, row), 0-based, in the fewest bytes.
std::string ansi_position(int col, int row);

// Blanks from the cursor to the end of its row; the cursor stays.
constexpr std::string_view ansi_erase_eol() { return "\x1b[K"; }

// The whole screen blank and the cursor home.  ANSI.SYS homes it on the
// clear, other terminals leave it where it was: the home makes them agree.
constexpr std::string_view ansi_clear_screen() { return "\x1b[2J\x1b[H"; }

// The cursor's place and colours kept, and taken back (DEC's codes, which
// ANSI.SYS has not, for a row written apart from a stream that goes on).
constexpr std::string_view ansi_save_cursor() { return "\x1b" "7"; }
constexpr std::string_view ansi_restore_cursor() { return "\x1b" "8"; }

// The window's title, where the terminal has one.
std::string ansi_window_title(std::string_view text);

// The ANSI colour number of a PC colour: red and blue trade places.
inline int ansi_colour(int pc_colour) {
    return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}
