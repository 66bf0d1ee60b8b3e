#include "term/ansi_codes.h"

#include "host/cp437.h"

namespace {

void csi(std::string& out, int count, char final) {
    out += "\x1b[";
    if (count != 1) append_number(out, count);
    out.push_back(final);
}

// The shorter of backspaces and a cursor-left code.
void left(std::string& out, int n) {
    if (n <= 3) {
        out.append(size_t(n), '\b');
    } else {
        csi(out, n, 'D');
    }
}

// An SGR sequence built in place: the cost of every transition is asked
// for while a row is planned, so it is counted without allocating.
struct Sgr {
    char text[24];
    int size = 0;

    void param(int value) {
        if (size > 2) text[size++] = ';';
        if (value >= 10) text[size++] = char('0' + value / 10);
        text[size++] = char('0' + value % 10);
    }
};

Sgr sgr_start() {
    Sgr s;
    s.text[0] = '\x1b';
    s.text[1] = '[';
    s.size = 2;
    return s;
}

// From scratch: SGR 0, then what differs from white on black.
Sgr full_sgr(uint8_t attr) {
    Sgr s = sgr_start();
    s.param(SGR_RESET);
    if (attr & 0x08) s.param(SGR_BOLD);
    if (attr & 0x80) s.param(SGR_BLINK);
    if ((attr & 7) != 7) s.param(30 + ansi_colour(attr & 7));
    if ((attr >> 4 & 7) != 0) s.param(40 + ansi_colour(attr >> 4 & 7));
    s.text[s.size++] = 'm';
    return s;
}

// The shortest SGR that turns `old` (-1: not known) into `attr`: the
// step that adds what changed, where nothing has to be dropped (there is
// no code that drops bold or blink alone), else the form from scratch.
Sgr sgr_between(int old, uint8_t attr) {
    Sgr full = full_sgr(attr);
    if (old < 0) return full;
    auto was = uint8_t(old);
    bool drops = ((was & 0x08) && !(attr & 0x08)) || ((was & 0x80) && !(attr & 0x80));
    if (drops) return full;
    Sgr step = sgr_start();
    if ((attr & 0x08) && !(was & 0x08)) step.param(SGR_BOLD);
    if ((attr & 0x80) && !(was & 0x80)) step.param(SGR_BLINK);
    if ((attr & 7) != (was & 7)) step.param(30 + ansi_colour(attr & 7));
    if ((attr >> 4 & 7) != (was >> 4 & 7)) step.param(40 + ansi_colour(attr >> 4 & 7));
    step.text[step.size++] = 'm';
    return step.size < full.size ? step : full;
}

}  // namespace

std::string ansi_full_sgr(uint8_t attr) {
    Sgr s = full_sgr(attr);
    return std::string(s.text, size_t(s.size));
}

std::string ansi_sgr(std::initializer_list<int> params) {
    std::string out = "\x1b[";
    bool first = true;
    for (int p : params) {
        if (!first) out.push_back(';');
        append_number(out, p);
        first = false;
    }
    out.push_back('m');
    return out;
}

std::string ansi_position(int col, int row) {
    std::string out = "\x1b[";
    if (row != 0 || col != 0) append_number(out, row + 1);
    if (col != 0) {
        out.push_back(';');
        append_number(out, col + 1);
    }
    out.push_back('H');
    return out;
}

std::string ansi_window_title(std::string_view text) {
    std::string out = "\x1b]2;";
    out += text;
    out.push_back('\a');
    return out;
}

void AnsiCodes::append_move(const WireCursor& from, int col, int row, std::string& out) const {
    if (!from.known) {
        out += ansi_position(col, row);
        return;
    }
    if (from.col == col && from.row == row) return;
    std::string best = ansi_position(col, row);

    std::string rel;
    if (row > from.row) csi(rel, row - from.row, 'B');
    if (row < from.row) csi(rel, from.row - row, 'A');
    std::string horizontal;
    if (col > from.col) csi(horizontal, col - from.col, 'C');
    if (col < from.col) left(horizontal, from.col - col);
    std::string via_cr = "\r";
    if (col > 0) csi(via_cr, col, 'C');
    const std::string& across = (col != from.col && via_cr.size() < horizontal.size()) ? via_cr : horizontal;
    rel += across;
    if (rel.size() < best.size()) best = rel;
    if (row > from.row && row - from.row <= 3) {
        // Down by line feeds: the target row is inside the window, so no
        // row they leave is the window's last and nothing scrolls.
        std::string down(size_t(row - from.row), '\n');
        down += across;
        if (down.size() < best.size()) best = down;
    }
    out += best;
}

void AnsiCodes::set_attr(WireState& st, uint8_t attr, std::string& out) {
    if (st.attr == attr) return;
    Sgr s = sgr_between(st.attr, attr);
    out.append(s.text, size_t(s.size));
    st.attr = attr;
}

int AnsiCodes::attr_cost(int from, uint8_t attr) const {
    return from == attr ? 0 : sgr_between(from, attr).size;
}

void AnsiCodes::erase_eol(WireState& st, std::string& out) {
    out += ansi_erase_eol();
    for (int c = st.col; c < st.cols(); ++c) {
        st.shown[size_t(st.row * WireState::COLS + c)] = ScreenCell{' ', uint8_t(st.attr)};
    }
    if (st.row == st.rows() - 1) st.corner_stale = false;
}

void AnsiCodes::clear_screen(WireState& st, std::string& out) {
    // Terminals fill a cleared screen differently (the whole colour, the
    // background only, or the default colours); in colour 7 they all agree.
    set_attr(st, 7, out);
    out += ansi_clear_screen();
    st.shown.fill(ScreenCell{' ', 7});
    st.unknown_rows = 0;
    st.corner_stale = false;
    st.col = 0;
    st.row = 0;
    st.cursor_known = true;
}

void AnsiCodes::write_cells(WireState& st, const ScreenCell* cells, int count, std::string& out) {
    for (int i = 0; i < count; ++i) {
        set_attr(st, cells[i].attr, out);
        append_glyph(out, cells[i].ch, charset_);
        st.advance(cells[i]);
    }
}

void AnsiCodes::write_bottom_right(WireState& st, const ScreenCell* row, std::string& out) {
    const int col = st.cols() - 1;
    const ScreenCell& cell = row[col];
    move(st, col, st.rows() - 1, out);
    set_attr(st, cell.attr, out);
    st.shown[size_t((st.rows() - 1) * WireState::COLS + col)] = cell;
    if (cell.ch == ' ' && erases_alike(cell.attr)) {
        out += ansi_erase_eol();
        return;
    }
    // With autowrap off no terminal scrolls, whether it wraps at once or
    // keeps a wrap pending; where the cursor is afterwards differs, so the
    // next move is absolute.
    out += "\x1b[?7l";
    append_glyph(out, cell.ch, charset_);
    out += "\x1b[?7h";
    st.cursor_known = false;
}

int AnsiCodes::glyph_cost(uint8_t ch) const {
    if (charset_ != Charset::Utf8) return 1;
    char32_t cp = cp437_to_unicode(ch);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}
