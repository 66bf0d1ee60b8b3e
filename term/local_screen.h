// The host's local screen: 80 x 25 cells of character and attribute and one
// cursor.  Every output service of a host changes it; the plug-in reads it
// back through the cursor and cell services, and the terminal encoders send
// what changed on it to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct ScreenCell {
    uint8_t ch = ' ';
    uint8_t attr = 7;
    bool operator==(const ScreenCell&) const = default;
};

class LocalScreen {
public:
    static constexpr int COLS = 80;
    static constexpr int ROWS = 25;

    LocalScreen() { reset(); }

    // Blanks in colour 7, cursor at column 1, row 1, no wrap pending.
    void reset();

    // One byte through the control rules: 13 to column 1, 10 to column 1 of
    // the next row, 8 one column left, 12 clears and homes, 7 changes no
    // cell; every other byte is a character at the cursor.
    void put(uint8_t byte);
    void write(const char* bytes, size_t count);

    // 1-based, clamped to the screen whatever the sign or size.
    void gotoxy(int column, int row);
    // 0-based, as the video services take it; clamped as well.
    void set_cursor0(int column0, int row0);

    void set_color(uint8_t attribute) { attr_ = attribute; }
    uint8_t color() const { return attr_; }

    // Blanks in the current colour from the cursor to column 80; the cursor
    // stays.
    void clear_eol();
    // Form feed: blanks in the current colour, cursor home.
    void clear();
    // One cell as it is, with no control rule and the cursor left where it
    // is (0-based, clamped): a screen played back from elsewhere.
    void set_cell0(int column0, int row0, ScreenCell cell) {
        int r = clamp_row(row0);
        cells_[index(clamp_col(column0), r)] = cell;
        touch_row(r);
    }

    int cursor_column() const { return col_ + 1; }  // 1-based
    int cursor_row() const { return row_ + 1; }
    bool wrap_pending() const { return wrap_pending_; }

    const ScreenCell& cell(int column, int row) const {  // 1-based, clamped
        return cells_[index(clamp_col(column - 1), clamp_row(row - 1))];
    }
    const ScreenCell& cell0(int column0, int row0) const { return cells_[index(column0, row0)]; }
    // The cell under the cursor, as the video services read it.
    const ScreenCell& under_cursor() const { return cells_[index(col_, row_)]; }

    // Rows changed since the last clear_damage, bit r for 0-based row r.
    uint32_t damaged_rows() const { return damage_; }
    void clear_damage() { damage_ = 0; }
    // Bumped by every change of cells or cursor; lets a flush tell at once
    // that nothing happened.
    uint64_t generation() const { return generation_; }

    // The characters of a 1-based row as they are stored (code page 437).
    std::string row_bytes(int row) const;

    bool operator==(const LocalScreen& other) const;

private:
    static int index(int col0, int row0) { return row0 * COLS + col0; }
    static int clamp_col(int c) { return c < 0 ? 0 : (c >= COLS ? COLS - 1 : c); }
    static int clamp_row(int r) { return r < 0 ? 0 : (r >= ROWS ? ROWS - 1 : r); }
    void line_feed();
    void scroll_up();
    void touch_row(int row0) {
        damage_ |= 1u << row0;
        ++generation_;
    }

    std::array<ScreenCell, COLS * ROWS> cells_{};
    int col_ = 0;
    int row_ = 0;
    bool wrap_pending_ = false;
    uint8_t attr_ = 7;
    uint32_t damage_ = 0;
    uint64_t generation_ = 0;
};
