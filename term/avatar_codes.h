// AVATAR: AVT/0 (^L, ^Y, ^V^A to ^V^H) and AVT/0+, which adds insert mode,
// area scrolls and fills, delete, and the pattern repeat ^V^Y.
#pragma once

#include "term/wire_encoder.h"

class AvatarCodes : public WireCodes {
public:
    // `plus` allows the AVT/0+ codes.  `ansi_too` says the caller's ANSI is
    // on as well, so that a plain AVT/0 terminal can take the bottom-right
    // cell with autowrap off.
    AvatarCodes(Charset charset, bool plus, bool ansi_too)
        : WireCodes(charset), plus_(plus), ansi_too_(ansi_too) {}

    void append_move(const WireCursor& from, int col, int row, std::string& out) const override;
    void set_attr(WireState& st, uint8_t attr, std::string& out) override;
    int attr_cost(int from, uint8_t attr) const override;
    void erase_eol(WireState& st, std::string& out) override;
    void clear_screen(WireState& st, std::string& out) override;
    void write_cells(WireState& st, const ScreenCell* cells, int count, std::string& out) override;
    void write_bottom_right(WireState& st, const ScreenCell* row, std::string& out) override;
    int glyph_cost(uint8_t ch) const override;

private:
    // One character as plain text, or through ^Y when a code page 437
    // terminal would take its byte as a control.
    void append_char(uint8_t ch, std::string& out) const;
    bool needs_repeat_code(uint8_t ch) const;

    bool plus_;
    bool ansi_too_;
};
