// A terminal of 80 x 25 cells written from the public definitions of ANSI
// as ANSI.SYS knew it and of AVATAR (AVT/0 and AVT/0+), to check what the
// encoders send by its effect.  Like ANSI.SYS it wraps at once: a character
// in column 80 moves the cursor to the next row, scrolling on the last.
//
// Cells hold code page 437 bytes; in UTF-8 the glyphs are mapped back.
// Anything the encoders should never send (an unknown code, a control byte
// where a glyph belongs, a character no code page 437 cell shows) is
// recorded as a fault.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "term/local_screen.h"

class TerminalDecoder {
public:
    static constexpr int COLS = 80;
    static constexpr int ROWS = 25;

    explicit TerminalDecoder(bool utf8);

    void feed(std::string_view bytes);

    const ScreenCell& cell0(int col, int row) const { return cells_[size_t(row * COLS + col)]; }
    int col() const { return col_; }  // 0-based
    int row() const { return row_; }
    bool autowrap() const { return autowrap_; }
    bool insert_mode() const { return insert_; }

    // What was wrong in the stream, one line each.
    std::vector<std::string> faults;
    // The kinds of code met: "CSI H", "CSI ?7l", "SGR 5", "^V^H", "^Y", ...
    std::set<std::string> codes_seen;

    // The screen and cursor as text, for a failure message.
    std::string dump() const;

private:
    enum class Mode { Ground, Esc, Csi, AvatarLead, AvatarParams, Repeat };

    void byte(uint8_t b);
    void ground(uint8_t b);
    void control_or_glyph(uint8_t b);
    void glyph(uint8_t ch);
    void line_feed();
    void scroll_up(int top, int left, int bottom, int right, int lines);
    void scroll_down(int top, int left, int bottom, int right, int lines);
    void csi(char final);
    void avatar(uint8_t command, const std::vector<uint8_t>& params);
    int avatar_param_count(uint8_t command) const;
    void fault(std::string what);
    ScreenCell& at(int col, int row) { return cells_[size_t(row * COLS + col)]; }

    bool utf8_;
    std::array<ScreenCell, COLS * ROWS> cells_{};
    int col_ = 0;
    int row_ = 0;
    uint8_t attr_ = 7;
    bool autowrap_ = true;
    bool insert_ = false;

    Mode mode_ = Mode::Ground;
    std::string pending_utf8_;
    std::string csi_;
    uint8_t avatar_command_ = 0;
    std::vector<uint8_t> params_;
    size_t pattern_length_ = 0;  // ^V^Y: the pattern's length once known
};
