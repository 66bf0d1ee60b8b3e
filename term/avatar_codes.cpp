#include "term/avatar_codes.h"

#include "host/cp437.h"

namespace {

constexpr char AVT_CLEAR = 0x0C;   // ^L
constexpr char AVT_REPEAT = 0x19;  // ^Y ch count
constexpr char AVT_LEAD = 0x16;    // ^V

void code(std::string& out, char c) {
    out.push_back(AVT_LEAD);
    out.push_back(c);
}

void steps(std::string& out, char c, int n) {
    for (int i = 0; i < n; ++i) code(out, c);
}

void goto_code(std::string& out, int col, int row) {
    code(out, 0x08);
    out.push_back(char(row + 1));
    out.push_back(char(col + 1));
}

constexpr int MAX_COUNT = 255;

}  // namespace

bool AvatarCodes::needs_repeat_code(uint8_t ch) const {
    return charset_ == Charset::Cp437 && cp437_is_terminal_control(ch);
}

void AvatarCodes::append_char(uint8_t ch, std::string& out) const {
    if (needs_repeat_code(ch)) {
        out.push_back(AVT_REPEAT);
        out.push_back(char(ch));
        out.push_back(1);
        return;
    }
    append_glyph(out, ch, charset_);
}

int AvatarCodes::glyph_cost(uint8_t ch) const {
    if (needs_repeat_code(ch)) return 3;
    if (charset_ != Charset::Utf8) return 1;
    char32_t cp = cp437_to_unicode(ch);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

void AvatarCodes::append_move(const WireCursor& from, int col, int row, std::string& out) const {
    if (!from.known) {
        goto_code(out, col, row);
        return;
    }
    if (from.col == col && from.row == row) return;
    std::string rel;
    if (row > from.row) steps(rel, 0x04, row - from.row);
    if (row < from.row) steps(rel, 0x03, from.row - row);
    std::string horizontal;
    if (col > from.col) steps(horizontal, 0x06, col - from.col);
    if (col < from.col) horizontal.append(size_t(from.col - col), '\b');
    std::string via_cr = "\r";
    steps(via_cr, 0x06, col);
    rel += (col != from.col && via_cr.size() < horizontal.size()) ? via_cr : horizontal;
    if (rel.size() < 4) {
        out += rel;
    } else {
        goto_code(out, col, row);
    }
}

void AvatarCodes::set_attr(WireState& st, uint8_t attr, std::string& out) {
    if (st.attr == attr) return;
    // AVT/0 masks the colour to seven bits; blink has a code of its own.
    code(out, 0x01);
    out.push_back(char(attr & 0x7F));
    if (attr & 0x80) code(out, 0x02);
    st.attr = attr;
}

int AvatarCodes::attr_cost(int from, uint8_t attr) const {
    if (from == attr) return 0;
    return (attr & 0x80) ? 5 : 3;
}

void AvatarCodes::erase_eol(WireState& st, std::string& out) {
    code(out, 0x07);
    for (int c = st.col; c < st.cols(); ++c) {
        st.shown[size_t(st.row * WireState::COLS + c)] = ScreenCell{' ', uint8_t(st.attr)};
    }
    if (st.row == st.rows() - 1) st.corner_stale = false;
}

void AvatarCodes::clear_screen(WireState& st, std::string& out) {
    // ^L resets the colour; which colour the blanks get is not the same on
    // every terminal, so every row is sent afterwards.
    out.push_back(AVT_CLEAR);
    st.forget();
    st.col = 0;
    st.row = 0;
    st.cursor_known = true;
}

void AvatarCodes::write_cells(WireState& st, const ScreenCell* cells, int count, std::string& out) {
    int i = 0;
    while (i < count) {
        const ScreenCell cell = cells[i];
        set_attr(st, cell.attr, out);
        int run = 1;
        while (i + run < count && run < MAX_COUNT && cells[i + run] == cell) ++run;
        int glyph = glyph_cost(cell.ch);
        std::string text;
        append_glyph(text, cell.ch, charset_);
        // ^Y carries its byte as it is, so a control cell shows its glyph.
        if (needs_repeat_code(cell.ch)) text.assign(1, char(cell.ch));
        if (text.size() == 1 && (run * glyph > 3 || needs_repeat_code(cell.ch))) {
            out.push_back(AVT_REPEAT);
            out.push_back(text[0]);
            out.push_back(char(run));
            for (int k = 0; k < run; ++k) st.advance(cell);
            i += run;
            continue;
        }
        if (plus_ && run * glyph > 4 + glyph && text.size() > 1) {
            // A glyph of several bytes repeats as a pattern.
            code(out, 0x19);
            out.push_back(char(text.size()));
            out += text;
            out.push_back(char(run));
            for (int k = 0; k < run; ++k) st.advance(cell);
            i += run;
            continue;
        }
        if (plus_ && i + 1 < count && cells[i + 1].attr == cell.attr && !needs_repeat_code(cell.ch) &&
            !needs_repeat_code(cells[i + 1].ch)) {
            // Two cells that alternate, as in a dotted rule.
            const ScreenCell second = cells[i + 1];
            int pairs = 1;
            while (i + 2 * pairs + 1 < count && pairs < MAX_COUNT && cells[i + 2 * pairs] == cell &&
                   cells[i + 2 * pairs + 1] == second) {
                ++pairs;
            }
            std::string pattern = text;
            append_glyph(pattern, second.ch, charset_);
            if (pairs * int(pattern.size()) > 4 + int(pattern.size())) {
                code(out, 0x19);
                out.push_back(char(pattern.size()));
                out += pattern;
                out.push_back(char(pairs));
                for (int k = 0; k < pairs; ++k) {
                    st.advance(cell);
                    st.advance(second);
                }
                i += 2 * pairs;
                continue;
            }
        }
        out += text;
        st.advance(cell);
        ++i;
    }
}

void AvatarCodes::write_bottom_right(WireState& st, const ScreenCell* row, std::string& out) {
    const int last_col = st.cols() - 1;
    const int last_row = st.rows() - 1;
    const ScreenCell corner = row[last_col];
    const size_t at = size_t(last_row * WireState::COLS + last_col);
    st.corner_stale = false;
    if (corner.ch == ' ' && erases_alike(corner.attr)) {
        move(st, last_col, last_row, out);
        set_attr(st, corner.attr, out);
        code(out, 0x07);
        st.shown[at] = corner;
        return;
    }
    if (plus_) {
        // The corner's character goes into column 79, then the neighbour is
        // inserted before it and pushes it into column 80: nothing is
        // written past the corner, so nothing scrolls.
        const ScreenCell neighbour = row[last_col - 1];
        move(st, last_col - 1, last_row, out);
        set_attr(st, corner.attr, out);
        append_char(corner.ch, out);
        out.push_back('\b');
        set_attr(st, neighbour.attr, out);
        code(out, 0x09);
        append_char(neighbour.ch, out);
        // Any AVATAR code ends insert mode; the colour again is the
        // shortest that changes nothing.
        st.attr = -1;
        set_attr(st, neighbour.attr, out);
        st.shown[at - 1] = neighbour;
        st.shown[at] = corner;
        st.col = last_col;
        st.row = last_row;
        st.cursor_known = true;
        return;
    }
    if (ansi_too_) {
        move(st, last_col, last_row, out);
        set_attr(st, corner.attr, out);
        out += "\x1b[?7l";
        append_char(corner.ch, out);
        out += "\x1b[?7h";
        st.shown[at] = corner;
        st.cursor_known = false;
        return;
    }
    // A plain AVT/0 terminal that wraps at once cannot take a character in
    // the corner without scrolling; the corner keeps what it shows.
    st.shown[at] = corner;
    st.corner_stale = true;
}
