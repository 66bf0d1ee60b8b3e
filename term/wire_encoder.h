// What a terminal shows, as far as the host knows it, and the codes that
// change it.  One diff (wire_encoder.cpp) decides which cells to send; the
// codes of an emulation (ansi_encoder.cpp, avatar_encoder.cpp) decide how.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "term/charset_map.h"
#include "term/local_screen.h"

// Where a terminal's cursor is, as far as the host knows.
struct WireCursor {
    int col = 0;
    int row = 0;
    bool known = false;
};

// The terminal as the last flush left it.
struct WireState {
    static constexpr int COLS = LocalScreen::COLS;
    static constexpr int ROWS = LocalScreen::ROWS;

    // The caller's window.  The form sits at its top left; in a smaller
    // window only the cells inside are sent, and nothing beyond the form is
    // ever written in a larger one.
    int window_cols = COLS;
    int window_rows = ROWS;

    std::array<ScreenCell, COLS * ROWS> shown{};
    // Rows whose cells are not known (after a clear whose fill the
    // emulation does not define); every cell of such a row is sent.
    uint32_t unknown_rows = (1u << ROWS) - 1;
    // 0-based cursor.  After a character in the last column sent the
    // cursor is not known: a terminal that wraps at once is on the next
    // row, one that defers the wrap still in that column, and a wider
    // window one column further on.
    int col = 0;
    int row = 0;
    bool cursor_known = false;
    int attr = -1;  // -1: not known
    // The bottom-right cell could not be sent: what `shown` has there is
    // what the terminal should show, not what it shows.
    bool corner_stale = false;

    // The part of the form inside the window.
    int cols() const { return window_cols < COLS ? window_cols : COLS; }
    int rows() const { return window_rows < ROWS ? window_rows : ROWS; }
    // The last cell sent is the window's bottom-right corner, where a
    // character makes a terminal that wraps at once scroll.
    bool corner_in_window() const { return window_cols <= COLS && window_rows <= ROWS; }
    // A line feed on the form's last row scrolls exactly the form: the
    // window has its rows and no fewer columns.
    bool can_scroll() const { return window_rows == ROWS && window_cols >= COLS; }

    WireCursor cursor() const { return {col, row, cursor_known}; }
    bool cursor_at(int c, int r) const { return cursor_known && col == c && row == r; }
    void forget() {
        unknown_rows = (1u << ROWS) - 1;
        cursor_known = false;
        attr = -1;
        corner_stale = false;
    }
    // Bookkeeping after one character went out at the cursor.
    void advance(const ScreenCell& cell) {
        shown[size_t(row * COLS + col)] = cell;
        if (col + 1 < cols()) {
            ++col;
        } else {
            cursor_known = false;
        }
    }
};

// Whether a terminal that erases in black and one that erases in the
// current colour agree on what an erase in this colour leaves.
inline bool erases_alike(int attr) { return attr >= 0 && (attr & 0x70) == 0; }

// Whether a cell the terminal shows looks like the one wanted: a blank
// shows its background and blink (which some terminals show as a bright
// background) but not its foreground, so a blank in any foreground will
// do, and the colours of a run need not change over its blanks.
inline bool looks_alike(const ScreenCell& shown, const ScreenCell& wanted) {
    return shown == wanted || (shown.ch == ' ' && wanted.ch == ' ' && ((shown.attr ^ wanted.attr) & 0xF0) == 0);
}

// The codes of one emulation.  Each call appends its bytes to `out` and
// updates the state to what the terminal shows afterwards.
class WireCodes {
public:
    explicit WireCodes(Charset charset) : charset_(charset) {}
    virtual ~WireCodes() = default;

    Charset charset() const { return charset_; }

    // Appends the cheapest code that takes the cursor from `from`
    // to (col, row), 0-based; from an unknown cursor an absolute move.
    virtual void append_move(const WireCursor& from, int col, int row, std::string& out) const = 0;
    void move(WireState& st, int col, int row, std::string& out);
    virtual void set_attr(WireState& st, uint8_t attr, std::string& out) = 0;
    // Bytes set_attr sends to go from `from` (-1: not known) to `attr`.
    virtual int attr_cost(int from, uint8_t attr) const = 0;
    // Blanks from the cursor to the end of the row in the current
    // attribute, which erases_alike(); the cursor stays.
    virtual void erase_eol(WireState& st, std::string& out) = 0;
    // Clears the whole screen and homes the cursor.
    virtual void clear_screen(WireState& st, std::string& out) = 0;
    // Writes `count` cells of one row from the cursor on, none of them in
    // the window's bottom-right corner.
    virtual void write_cells(WireState& st, const ScreenCell* cells, int count, std::string& out) = 0;
    // Writes the last cell of the last row sent, the window's bottom-right
    // corner, without scrolling; `row` is that whole row of the target (a
    // code may rewrite its neighbour as well).
    virtual void write_bottom_right(WireState& st, const ScreenCell* row, std::string& out) = 0;
    // Bytes a cell's character costs, for the choice between moving over
    // unchanged cells and writing them again.
    virtual int glyph_cost(uint8_t ch) const = 0;
    // Scrolls the screen up by `lines` from the cursor on the bottom row
    // (only where can_scroll()); the new rows are not known.
    virtual void scroll_up(WireState& st, int lines, std::string& out);

protected:
    Charset charset_;
};

// Appends what turns the terminal's `st` into `screen`, cursor included,
// choosing the shortest of a plain difference, a clear first and a scroll
// first.  `repaint` knows nothing of the terminal and clears first.
void encode_difference(WireCodes& codes, WireState& st, const LocalScreen& screen, bool repaint,
                       std::string& out);

// Appends the decimal digits of a number.
void append_number(std::string& out, int value);
