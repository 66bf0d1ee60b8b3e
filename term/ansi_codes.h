// ANSI as BBS terminals and ANSI.SYS understood it: cursor position,
// relative moves and line feeds, SGR 0, 1, 5, 30-37, 40-47, erase line,
// erase display, and autowrap off and on around the bottom-right cell.
#pragma once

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

// The ANSI colour number of a PC colour: red and blue trade places.
inline int ansi_colour(int pc_colour) {
    return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}
