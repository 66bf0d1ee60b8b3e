#include "term/wire_encoder.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

constexpr int COLS = WireState::COLS;
constexpr int ROWS = WireState::ROWS;

const ScreenCell* target_row(const LocalScreen& screen, int row) { return &screen.cell0(0, row); }

// Where the terminal's cursor goes for the screen's: inside the window.
int cursor_col(const WireState& st, const LocalScreen& screen) {
    return std::min(screen.cursor_column(), st.cols()) - 1;
}
int cursor_row(const WireState& st, const LocalScreen& screen) {
    return std::min(screen.cursor_row(), st.rows()) - 1;
}

// Whether the terminal's row shows the target row.  `exact_col` is the
// cell the cursor rests on, or -1: that one needs its own colours even as a
// blank, since a terminal may draw the cursor in the cell's foreground.
bool row_matches(const WireState& st, int shown_row, const ScreenCell* target, int exact_col) {
    if (st.unknown_rows & (1u << shown_row)) return false;
    if (st.corner_stale && shown_row == st.rows() - 1) return false;
    const ScreenCell* shown = &st.shown[size_t(shown_row * COLS)];
    for (int c = 0; c < st.cols(); ++c) {
        if (c == exact_col ? shown[c] != target[c] : !looks_alike(shown[c], target[c])) return false;
    }
    return true;
}

class RowEncoder {
public:
    RowEncoder(WireCodes& codes, const WireState& st, const LocalScreen& screen)
        : codes_(codes), screen_(screen), cursor_col_(cursor_col(st, screen)), cursor_row_(cursor_row(st, screen)) {}

    void encode(WireState& st, int row, std::string& out) {
        const ScreenCell* target = target_row(screen_, row);
        if (row_matches(st, row, target, exact_col(row))) return;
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
            const ScreenCell last = target[cols - 1];
            // The colour in force will do where it erases to blanks like
            // the row's, but not under the cursor.
            bool exact = exact_col(row) >= erase_from;
            if (exact || with_erase.attr < 0 || !looks_alike(ScreenCell{' ', uint8_t(with_erase.attr)}, last)) {
                codes_.set_attr(with_erase, exact ? target[exact_col(row)].attr : last.attr, erased);
            }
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
    int exact_col(int row) const { return row == cursor_row_ ? cursor_col_ : -1; }

    // The first changed cell of the run of blanks alike that ends the row,
    // or -1 when the row does not end in a changed blank that an erase
    // shows alike on every terminal.
    int erase_start(const WireState& st, int row, const ScreenCell* target) const {
        const int cols = st.cols();
        const ScreenCell last = target[cols - 1];
        if (last.ch != ' ' || !erases_alike(last.attr)) return -1;
        int start = cols - 1;
        while (start > 0 && looks_alike(target[start - 1], last)) --start;
        for (int c = start; c < cols; ++c) {
            if (changed(st, row, target, c)) return c;
        }
        return -1;
    }

    bool changed(const WireState& st, int row, const ScreenCell* target, int col) const {
        if (st.corner_stale && row == st.rows() - 1 && col == st.cols() - 1) return true;
        if (st.unknown_rows & (1u << row)) return true;
        const ScreenCell& shown = st.shown[size_t(row * COLS + col)];
        return col == exact_col(row) ? shown != target[col] : !looks_alike(shown, target[col]);
    }

    // One way of reaching a column with the cursor on it: the colour in
    // force, the bytes so far, and the way before it.
    struct Step {
        int attr;
        int cost;
        int from_col;
        int from_index;
        bool moved;  // came by a cursor move over unchanged cells
    };

    void reach(int col, const Step& step) {
        for (Step& s : steps_[size_t(col)]) {
            if (s.attr != step.attr) continue;
            if (step.cost < s.cost) s = step;
            return;
        }
        steps_[size_t(col)].push_back(step);
    }

    // Sends the changed cells of columns [0, end).  Between the first and
    // the last, each unchanged stretch is either written again or moved
    // over, and each blank takes whichever foreground costs the fewest
    // colour codes: the cheapest plan of the row, found column by column.
    void write_row(WireState& st, int row, const ScreenCell* target, int end, std::string& out) {
        bool corner = st.corner_in_window() && row == st.rows() - 1 && end == st.cols();
        int limit = corner ? end - 1 : end;
        int first = -1;
        int last = -1;
        for (int c = 0; c < limit; ++c) {
            need_[size_t(c)] = changed(st, row, target, c);
            if (need_[size_t(c)]) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first >= 0) {
            plan(st, row, target, first, last);
            emit(st, row, first, last, out);
        }
        if (corner && changed(st, row, target, limit)) codes_.write_bottom_right(st, target, out);
    }

    void plan(const WireState& st, int row, const ScreenCell* target, int first, int last) {
        int next_needed = last;
        int ahead = -1;  // the colour of the next cell whose colour is fixed
        for (int c = last; c >= first; --c) {
            next_[size_t(c)] = next_needed;
            ahead_[size_t(c)] = ahead;
            if (need_[size_t(c)]) next_needed = c;
            if (target[c].ch != ' ' || c == exact_col(row)) ahead = target[c].attr;
        }
        for (int c = first; c <= last + 1; ++c) steps_[size_t(c)].clear();
        steps_[size_t(first)].push_back(Step{st.attr, 0, -1, -1, false});
        for (int c = first; c <= last; ++c) {
            const ScreenCell cell = target[c];
            const int glyph = codes_.glyph_cost(cell.ch);
            const bool free_fg = cell.ch == ' ' && c != exact_col(row);
            const int jump = need_[size_t(c)] ? 0 : jump_cost(row, c, next_[size_t(c)]);
            const int here = int(steps_[size_t(c)].size());
            for (int i = 0; i < here; ++i) {
                const Step s = steps_[size_t(c)][size_t(i)];
                auto write_as = [&](uint8_t attr) {
                    reach(c + 1, Step{attr, s.cost + glyph + codes_.attr_cost(s.attr, attr), c, i, false});
                };
                write_as(cell.attr);
                if (free_fg) {
                    if (s.attr >= 0) write_as(uint8_t((s.attr & 0x0F) | (cell.attr & 0xF0)));
                    int a = ahead_[size_t(c)];
                    if (a >= 0 && ((a ^ cell.attr) & 0xF0) == 0) write_as(uint8_t(a));
                }
                if (!need_[size_t(c)]) reach(next_[size_t(c)], Step{s.attr, s.cost + jump, c, i, true});
            }
        }
    }

    // Follows the cheapest plan back from the end of the last changed
    // cell and sends it: runs of cells, each after a move to its start.
    void emit(WireState& st, int row, int first, int last, std::string& out) {
        const auto& ends = steps_[size_t(last + 1)];
        size_t best = 0;
        for (size_t i = 1; i < ends.size(); ++i) {
            if (ends[i].cost < ends[best].cost) best = i;
        }
        int col = last + 1;
        int index = int(best);
        int run_end = col;
        const ScreenCell* target = target_row(screen_, row);
        runs_.clear();
        while (col > first) {
            const Step& s = steps_[size_t(col)][size_t(index)];
            if (s.moved) {
                if (run_end > col) runs_.push_back({col, run_end});
                run_end = s.from_col;
            } else {
                cells_[size_t(s.from_col)] = ScreenCell{target[s.from_col].ch, uint8_t(s.attr)};
            }
            col = s.from_col;
            index = s.from_index;
        }
        if (run_end > first) runs_.push_back({first, run_end});
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            codes_.move(st, it->first, row, out);
            codes_.write_cells(st, &cells_[size_t(it->first)], it->second - it->first, out);
        }
    }

    int jump_cost(int row, int from, int to) {
        scratch_.clear();
        codes_.append_move(WireCursor{from, row, true}, to, row, scratch_);
        return int(scratch_.size());
    }

    WireCodes& codes_;
    const LocalScreen& screen_;
    const int cursor_col_;
    const int cursor_row_;
    std::string scratch_;
    std::array<bool, COLS> need_{};
    std::array<int, COLS> next_{};
    std::array<int, COLS> ahead_{};
    std::array<ScreenCell, COLS> cells_{};
    std::array<std::vector<Step>, COLS + 1> steps_;
    std::vector<std::pair<int, int>> runs_;
};

void encode_rows(WireCodes& codes, WireState& st, const LocalScreen& screen, std::string& out) {
    RowEncoder rows(codes, st, screen);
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
            if (row_matches(st, r + k, target_row(screen, r), -1)) ++matches;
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
        int exact = r == cursor_row(st, screen) ? cursor_col(st, screen) : -1;
        if (!row_matches(st, r, target_row(screen, r), exact)) ++changed_rows;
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
