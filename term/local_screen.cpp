/*
 * Applies a byte stream to a grid of cells with one cursor and records what changed. Bytes pass
 * through put, which moves the cursor or stores a cell; line_feed scrolls once the cursor is on
 * the last row. Cell changes set row bits in damage_ and raise generation_, while cursor moves
 * raise generation_ alone.
 */
#include "term/local_screen.h"

void LocalScreen::reset() {
    cells_.fill(ScreenCell{});
    col_ = 0;
    row_ = 0;
    wrap_pending_ = false;
    attr_ = 7;
    // Bits 0 to 24, one per row: 0x1FFFFFF.
    damage_ = (1u << ROWS) - 1;
    ++generation_;
}

void LocalScreen::scroll_up() {
    // Top to bottom, so each row is read before it is overwritten.
    for (int r = 0; r + 1 < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) cells_[index(c, r)] = cells_[index(c, r + 1)];
    }
    for (int c = 0; c < COLS; ++c) cells_[index(c, ROWS - 1)] = ScreenCell{' ', attr_};
    damage_ = (1u << ROWS) - 1;
    ++generation_;
}

void LocalScreen::line_feed() {
    col_ = 0;
    if (row_ + 1 < ROWS) {
        ++row_;
    } else {
        scroll_up();
    }
}

void LocalScreen::put(uint8_t byte) {
    ++generation_;
    switch (byte) {
        case 13:
            col_ = 0;
            wrap_pending_ = false;
            return;
        case 10:
            // Without this, 80 characters and a line feed would move down again at the next
            // character.
            wrap_pending_ = false;
            line_feed();
            return;
        case 8:
            // A pending wrap is cancelled; the cursor stays on column 80
            // minus one like any other move to the left.
            if (wrap_pending_) {
                wrap_pending_ = false;
            }
            // With a wrap pending col_ is still 79, so this gives 78.
            if (col_ > 0) --col_;
            return;
        case 12:
            clear();
            return;
        case 7:
            return;
        default:
            break;
    }
    if (wrap_pending_) {
        wrap_pending_ = false;
        line_feed();
    }
    cells_[index(col_, row_)] = ScreenCell{byte, attr_};
    touch_row(row_);
    if (col_ + 1 < COLS) {
        ++col_;
    } else {
        // col_ stays 79, so filling the bottom-right cell does not scroll until another character
        // comes.
        wrap_pending_ = true;
    }
}

void LocalScreen::write(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) put(uint8_t(bytes[i]));
}

void LocalScreen::gotoxy(int column, int row) { set_cursor0(column - 1, row - 1); }

void LocalScreen::set_cursor0(int column0, int row0) {
    col_ = clamp_col(column0);
    row_ = clamp_row(row0);
    wrap_pending_ = false;
    ++generation_;
}

void LocalScreen::clear_eol() {
    for (int c = col_; c < COLS; ++c) cells_[index(c, row_)] = ScreenCell{' ', attr_};
    touch_row(row_);
}

void LocalScreen::clear() {
    cells_.fill(ScreenCell{' ', attr_});
    col_ = 0;
    row_ = 0;
    wrap_pending_ = false;
    damage_ = (1u << ROWS) - 1;
    ++generation_;
}

std::string LocalScreen::row_bytes(int row) const {
    std::string out;
    int r = clamp_row(row - 1);
    for (int c = 0; c < COLS; ++c) out.push_back(char(cells_[index(c, r)].ch));
    return out;
}

// Colour, pending wrap, damage and generation are not compared.
bool LocalScreen::operator==(const LocalScreen& other) const {
    return cells_ == other.cells_ && col_ == other.col_ && row_ == other.row_;
}
