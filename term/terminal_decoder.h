// A terminal written from the public definitions of ANSI as ANSI.SYS knew
// it and of AVATAR (AVT/0 and AVT/0+): what the encoders send checked by
// its effect, and a recorded call played back to its screens
// (`pelorand snapshot --cast`).  Its mode says how it behaves where terminals differ: the
// window's size (80 x 25 as ANSI.SYS had it, or any other), whether a
// character in the last column wraps at once (ANSI.SYS: the cursor goes to
// the next row, scrolling on the last) or only when the next character
// comes (VT-style: the cursor waits in the last column, and any move
// cancels the wrap), and whether an erase fills with the current colour
// (ANSI.SYS, AVATAR) or with white on black.
//
// Cells hold code page 437 bytes; in UTF-8 the glyphs are mapped back.
// Anything the encoders should never send (an unknown code, a control byte
// where a glyph belongs, a character no code page 437 cell shows) is
// recorded as a fault.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "term/local_screen.h"

enum class DecoderWrap : uint8_t { Immediate, Deferred };
enum class DecoderErase : uint8_t { InColour, InBlack };

struct DecoderMode {
    int cols = 80;
    int rows = 25;
    DecoderWrap wrap = DecoderWrap::Immediate;
    DecoderErase erase = DecoderErase::InColour;
};

// The mode's name for a failure message: "100x30 deferred black".
std::string describe(const DecoderMode& mode);

class TerminalDecoder {
public:
    explicit TerminalDecoder(bool utf8, DecoderMode mode = {});

    void feed(std::string_view bytes);
    // The window resized as terminals do it: what fits stays at the top
    // left, new cells are blank, the cursor is kept inside.
    void resize(int cols, int rows);

    int cols() const { return setup_.cols; }
    int rows() const { return setup_.rows; }
    const DecoderMode& mode() const { return setup_; }
    const ScreenCell& cell0(int col, int row) const { return cells_[size_t(row * setup_.cols + col)]; }
    int col() const { return col_; }  // 0-based
    int row() const { return row_; }
    bool autowrap() const { return autowrap_; }
    bool insert_mode() const { return insert_; }

    // What was wrong in the stream, one line each.
    std::vector<std::string> faults;
    // The kinds of code met: "CSI H", "CSI ?7l", "SGR 5", "^V^H", "^Y", ...
    std::set<std::string> codes_seen;
    // How often the whole window scrolled.
    int scrolls = 0;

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
    ScreenCell& at(int col, int row) { return cells_[size_t(row * setup_.cols + col)]; }
    // What an erase leaves in a cell.
    ScreenCell erased() const;
    // Every move and every code but a character cancels a deferred wrap.
    void cancel_wrap() { wrap_pending_ = false; }

    bool utf8_;
    DecoderMode setup_;
    std::vector<ScreenCell> cells_;
    int col_ = 0;
    int row_ = 0;
    uint8_t attr_ = 7;
    bool autowrap_ = true;
    bool insert_ = false;
    bool wrap_pending_ = false;

    Mode mode_ = Mode::Ground;
    std::string pending_utf8_;
    std::string csi_;
    uint8_t avatar_command_ = 0;
    std::vector<uint8_t> params_;
    size_t pattern_length_ = 0;  // ^V^Y: the pattern's length once known
};
