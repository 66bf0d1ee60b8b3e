#include "term/wire_encoder.h"

#include <algorithm>
#include <array>

namespace {

constexpr int COLS = WireState::COLS;
constexpr int ROWS = WireState::ROWS;

const ScreenCell* target_row(const LocalScreen& screen, int row) { return &screen.cell0(0, row); }

bool row_matches(const WireState& st, int shown_row, const ScreenCell* target) {
    if (st.unknown_rows & (1u << shown_row)) return false;
    if (st.corner_stale && shown_row == st.rows() - 1) return false;
    return std::equal(target, target + st.cols(), st.shown.begin() + shown_row * COLS);
}

// Where the terminal's cursor goes for the screen's: inside the window.
int cursor_col(const WireState& st, const LocalScreen& screen) {
    return std::min(screen.cursor_column(), st.cols()) - 1;
}
int cursor_row(const WireState& st, const LocalScreen& screen) {
    return std::min(screen.cursor_row(), st.rows()) - 1;
}

class RowEncoder {
public:
    RowEncoder(WireCodes& codes, const LocalScreen& screen) : codes_(codes), screen_(screen) {}

    void encode(WireState& st, int row, std::string& out) {
        const ScreenCell* target = target_row(screen_, row);
        if (row_matches(st, row, target)) return;
        const int cols = st.cols();
        int erase_from = erase_start(st, row, target);
        if (erase_from < 0) {
            write_row(st, row, target, cols, out);
        } else {
            // Both ways, the shorter wins: the blanks at the end of the row
            // written as characters, or erased with one code.
            WireState with_erase = st;
            std::string erased;
            write_row(with_erase, row, target, erase_from, erased);
            codes_.move(with_erase, erase_from, row, erased);
            codes_.set_attr(with_erase, target[cols - 1].attr, erased);
            codes_.erase_eol(with_erase, erased);

            WireState plain = st;
            std::string written;
            write_row(plain, row, target, cols, written);
            if (erased.size() <= written.size()) {
                st = with_erase;
                out += erased;
            } else {
                st = plain;
                out += written;
            }
        }
        st.unknown_rows &= ~(1u << row);
    }

private:
    // The first changed cell of the run of like blanks that ends the row,
    // or -1 when the row does not end in a changed blank that an erase
    // shows alike on every terminal.
    int erase_start(const WireState& st, int row, const ScreenCell* target) const {
        const int cols = st.cols();
        const ScreenCell last = target[cols - 1];
        if (last.ch != ' ' || !erases_alike(last.attr)) return -1;
        int start = cols - 1;
        while (start > 0 && target[start - 1] == last) --start;
        for (int c = start; c < cols; ++c) {
            if (changed(st, row, target, c)) return c;
        }
        return -1;
    }

    static bool changed(const WireState& st, int row, const ScreenCell* target, int col) {
        if (st.corner_stale && row == st.rows() - 1 && col == st.cols() - 1) return true;
        return (st.unknown_rows & (1u << row)) || st.shown[size_t(row * COLS + col)] != target[col];
    }

    // Sends the changed cells of columns [0, end), grouping them into runs
    // that also take in unchanged cells where writing those again is
    // cheaper than moving over them.
    void write_row(WireState& st, int row, const ScreenCell* target, int end, std::string& out) {
        bool corner = st.corner_in_window() && row == st.rows() - 1 && end == st.cols();
        int limit = corner ? end - 1 : end;
        int c = 0;
        while (c < limit) {
            if (!changed(st, row, target, c)) {
                ++c;
                continue;
            }
            int start = c;
            int stop = c + 1;
            for (;;) {
                while (stop < limit && changed(st, row, target, stop)) ++stop;
                int next = stop;
                while (next < limit && !changed(st, row, target, next)) ++next;
                if (next >= limit) break;
                if (gap_cost(target, stop, next) > jump_cost(row, stop, next)) break;
                stop = next;
            }
            codes_.move(st, start, row, out);
            codes_.write_cells(st, target + start, stop - start, out);
            c = stop;
        }
        if (corner && changed(st, row, target, limit)) codes_.write_bottom_right(st, target, out);
    }

    int gap_cost(const ScreenCell* target, int from, int to) const {
        int cost = 0;
        uint8_t attr = target[from - 1].attr;
        for (int c = from; c < to; ++c) {
            cost += codes_.glyph_cost(target[c].ch);
            if (target[c].attr != attr) {
                cost += 4;
                attr = target[c].attr;
            }
        }
        if (target[to].attr != attr) cost += 4;
        return cost;
    }

    int jump_cost(int row, int from, int to) {
        scratch_.clear();
        codes_.append_move(WireCursor{from, row, true}, to, row, scratch_);
        return int(scratch_.size());
    }

    WireCodes& codes_;
    const LocalScreen& screen_;
    std::string scratch_;
};

void encode_rows(WireCodes& codes, WireState& st, const LocalScreen& screen, std::string& out) {
    RowEncoder rows(codes, screen);
    for (int r = 0; r < st.rows(); ++r) rows.encode(st, r, out);
    codes.move(st, cursor_col(st, screen), cursor_row(st, screen), out);
}

// The shift that brings most rows of the terminal into line with the
// screen, when the screen scrolled; 0 when no shift helps.
int scroll_shift(const WireState& st, const LocalScreen& screen, int changed_rows) {
    if (changed_rows < 4 || !st.can_scroll()) return 0;
    int best = 0;
    int best_matches = 3;
    for (int k = 1; k < ROWS; ++k) {
        int matches = 0;
        for (int r = 0; r + k < ROWS; ++r) {
            if (row_matches(st, r + k, target_row(screen, r))) ++matches;
        }
        if (matches > best_matches) {
            best_matches = matches;
            best = k;
        }
    }
    return best;
}

}  // namespace

void append_number(std::string& out, int value) {
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out.push_back(digits[--n]);
}

void WireCodes::move(WireState& st, int col, int row, std::string& out) {
    if (st.cursor_at(col, row)) return;
    append_move(st.cursor(), col, row, out);
    st.col = col;
    st.row = row;
    st.cursor_known = true;
}

void WireCodes::scroll_up(WireState& st, int lines, std::string& out) {
    // A line feed on the bottom row scrolls every terminal; what it fills
    // the new row with differs, so that row counts as unknown, and in black
    // the blanks it leaves right of the form in a wider window are alike.
    if (!erases_alike(st.attr)) set_attr(st, 7, out);
    for (int i = 0; i < lines; ++i) out.push_back('\n');
    std::copy(st.shown.begin() + lines * COLS, st.shown.end(), st.shown.begin());
    uint32_t all = (1u << ROWS) - 1;
    uint32_t fresh = all & ~((1u << (ROWS - lines)) - 1);
    st.unknown_rows = ((st.unknown_rows >> lines) | fresh) & all;
    if (st.corner_stale && lines < ROWS) st.unknown_rows |= 1u << (ROWS - 1 - lines);
    st.corner_stale = false;
}

void encode_difference(WireCodes& codes, WireState& st, const LocalScreen& screen, bool repaint,
                       std::string& out) {
    if (repaint) {
        st.forget();
        codes.clear_screen(st, out);
        encode_rows(codes, st, screen, out);
        return;
    }
    int changed_rows = 0;
    for (int r = 0; r < st.rows(); ++r) {
        if (!row_matches(st, r, target_row(screen, r))) ++changed_rows;
    }
    if (changed_rows == 0) {
        codes.move(st, cursor_col(st, screen), cursor_row(st, screen), out);
        return;
    }

    WireState best = st;
    std::string best_out;
    encode_rows(codes, best, screen, best_out);

    auto consider = [&](WireState& candidate, std::string& bytes) {
        encode_rows(codes, candidate, screen, bytes);
        if (bytes.size() < best_out.size()) {
            best = candidate;
            best_out.swap(bytes);
        }
    };
    if (changed_rows >= 8) {
        WireState cleared = st;
        std::string bytes;
        codes.clear_screen(cleared, bytes);
        consider(cleared, bytes);
    }
    if (int k = scroll_shift(st, screen, changed_rows); k > 0) {
        WireState scrolled = st;
        std::string bytes;
        codes.move(scrolled, 0, ROWS - 1, bytes);
        codes.scroll_up(scrolled, k, bytes);
        consider(scrolled, bytes);
    }
    st = best;
    out += best_out;
}
