/*
 * Works out how a cell of the local screen should look on a given terminal and compares whole
 * decoded windows with that, returning the first difference as text or an empty string.
 * compare_window() passes each cell inside the form through expected_cell() and then shows_cell(),
 * and looks at cursor, modes, faults and scrolling only once the cells agree.
 * compare_erase_modes() needs no local screen: it sets two decoders against each other.
 */
#include "tests/support/screen_compare.h"

#include <algorithm>

#include "host/records.h"
#include "term/charset_map.h"

namespace {

// Takes positions counted from 0 and prints them from 1, column first.
std::string where(int col, int row) { return std::to_string(col + 1) + "," + std::to_string(row + 1); }

std::string cell_text(const ScreenCell& cell) { return std::to_string(cell.ch) + "/" + std::to_string(cell.attr); }

}  // namespace

// The 7-bit rows differ in character set, but expected_cell() ignores it once UF_NO_IBM is set.
// The plain avatar rows carry UF_ANSI as well, so compare_window() grants them no lagging corner.
const TerminalKind kTerminalKinds[9] = {
    {"ansi cp437", Charset::Cp437, UF_ANSI},
    {"ansi utf-8", Charset::Utf8, UF_ANSI},
    {"ansi 7-bit", Charset::Cp437, UF_ANSI | UF_NO_IBM},
    {"avatar cp437", Charset::Cp437, UF_ANSI | UF_AVATAR},
    {"avatar utf-8", Charset::Utf8, UF_ANSI | UF_AVATAR},
    {"avatar 7-bit", Charset::Utf8, UF_ANSI | UF_AVATAR | UF_NO_IBM},
    {"avatar/plus cp437", Charset::Cp437, UF_AVATAR_PLUS},
    {"avatar/plus utf-8", Charset::Utf8, UF_AVATAR_PLUS},
    {"avatar/plus 7-bit", Charset::Cp437, UF_AVATAR_PLUS | UF_NO_IBM},
};

ScreenCell expected_cell(const ScreenCell& cell, Charset charset, uint32_t user_flags) {
    ScreenCell out = cell;
    Emulation emulation = emulation_for_flags(user_flags);
    bool avatar = emulation == Emulation::Avatar || emulation == Emulation::AvatarPlus;
    // The 7-bit switch is tested first because it overrides the character set. A code page 437
    // terminal under AVATAR falls through all the branches and expects the byte unchanged; the
    // attribute is never altered.
    if (user_flags & UF_NO_IBM) {
        out.ch = uint8_t(ascii7_for_cp437(cell.ch));
    } else if (charset == Charset::Utf8) {
        if (cell.ch == 0) out.ch = ' ';  // byte 0 shows as a blank
    } else if (!avatar) {
        out.ch = cp437_printable_substitute(cell.ch);
    }
    return out;
}

bool shows_cell(const ScreenCell& got, const ScreenCell& want, bool under_cursor) {
    if (got == want) return true;
    // 0xF0 keeps background and blink: blanks of 0x17 and 0x1E match, 0x17 and 0x97 do not.
    return !under_cursor && got.ch == ' ' && want.ch == ' ' && (got.attr & 0xF0) == (want.attr & 0xF0);
}

std::string compare_window(const TerminalDecoder& term, const LocalScreen& screen, Charset charset,
                           uint32_t user_flags) {
    const int cols = std::min(term.cols(), LocalScreen::COLS);
    const int rows = std::min(term.rows(), LocalScreen::ROWS);
    // The corner is excused only in a window no larger than the form either way. At 60 x 25 that
    // is cell 60,25; at 100 x 30 the form's corner is checked like the rest.
    const bool corner_lags = emulation_for_flags(user_flags) == Emulation::Avatar && !(user_flags & UF_ANSI) &&
                             term.cols() <= LocalScreen::COLS && term.rows() <= LocalScreen::ROWS;
    const int col = std::min(screen.cursor_column(), cols) - 1;
    const int row = std::min(screen.cursor_row(), rows) - 1;
    for (int r = 0; r < term.rows(); ++r) {
        for (int c = 0; c < term.cols(); ++c) {
            const ScreenCell got = term.cell0(c, r);
            if (c >= cols || r >= rows) {
                // Outside the form only a blank on black passes; its foreground and blink are
                // ignored.
                if (got.ch != ' ' || (got.attr & 0x70) != 0) {
                    return "outside the form, cell " + where(c, r) + ": " + cell_text(got);
                }
                continue;
            }
            if (corner_lags && c == cols - 1 && r == rows - 1) continue;
            const ScreenCell want = expected_cell(screen.cell0(c, r), charset, user_flags);
            if (!shows_cell(got, want, c == col && r == row)) {
                return "cell " + where(c, r) + ": want " + cell_text(want) + ", got " + cell_text(got);
            }
        }
    }
    if (term.col() != col || term.row() != row) {
        return "cursor: want " + where(col, row) + ", got " + where(term.col(), term.row());
    }
    if (!term.autowrap()) return "autowrap left off";
    if (term.insert_mode()) return "insert mode left on";
    if (!term.faults.empty()) return "fault: " + term.faults.front();
    // Scrolling is accepted at 80 x 25 or 132 x 25, where the window's rows are exactly the
    // form's. At 80 x 24 or 100 x 30 any scroll counts as a failure, even if the cells came out
    // right.
    const bool scroll_moves_the_form = term.rows() == LocalScreen::ROWS && term.cols() >= LocalScreen::COLS;
    if (term.scrolls != 0 && !scroll_moves_the_form) return "the window scrolled";
    return {};
}

// The loops run over in_colour's size and read the same cells of in_black, so both decoders should
// have the same window.
std::string compare_erase_modes(const TerminalDecoder& in_colour, const TerminalDecoder& in_black) {
    for (int r = 0; r < in_colour.rows(); ++r) {
        for (int c = 0; c < in_colour.cols(); ++c) {
            const ScreenCell a = in_colour.cell0(c, r), b = in_black.cell0(c, r);
            // The mask is 0x70 here, not the 0xF0 of shows_cell(): blanks that differ only in
            // blink count as the same.
            bool same = a.ch == b.ch && (a.ch == ' ' ? (a.attr & 0x70) == (b.attr & 0x70) : a.attr == b.attr);
            if (!same) return "cell " + where(c, r) + ": in colour " + cell_text(a) + ", in black " + cell_text(b);
        }
    }
    if (in_colour.col() != in_black.col() || in_colour.row() != in_black.row()) return "the cursors differ";
    if (!in_black.faults.empty()) return "fault: " + in_black.faults.front();
    return {};
}
