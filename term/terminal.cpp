#include "term/terminal.h"

#include <algorithm>

#include "term/ansi_codes.h"
#include "term/avatar_codes.h"
#include "term/tty_codes.h"
#include "term/wire_encoder.h"
#include "host/records.h"

Emulation emulation_for_flags(uint32_t user_flags) {
    if (user_flags & UF_AVATAR_PLUS) return Emulation::AvatarPlus;
    if (user_flags & UF_AVATAR) return Emulation::Avatar;
    if (user_flags & UF_ANSI) return Emulation::Ansi;
    return Emulation::Tty;
}

struct Terminal::State {
    WireState wire;
    bool painted = false;  // false: the next flush repaints
    Emulation emulation = Emulation::Tty;
    Charset charset = Charset::Cp437;
    std::string printed;
    // The screen and generation the terminal was last brought in line
    // with: the same again means nothing to send.
    const LocalScreen* screen = nullptr;
    uint64_t generation = 0;
};

Terminal::Terminal(Charset charset, bool console)
    : charset_(charset), console_(console), state_(std::make_unique<State>()) {}

Terminal::~Terminal() = default;

namespace {
// The speed calibration prints for a whole second between two flushes,
// megabytes of it; a buffer that grew that far is given back, so that a
// node that waits does not keep it.
void forget_printed(std::string& printed) {
    printed.clear();
    if (printed.capacity() > 64 * 1024) printed.shrink_to_fit();
}
}  // namespace

void Terminal::printed(const char* bytes, size_t count) { state_->printed.append(bytes, count); }

void Terminal::invalidate() {
    state_->painted = false;
    state_->screen = nullptr;
}

void Terminal::set_window(int cols, int rows) {
    // A corner write needs a neighbour, so a window has two columns at
    // least; a size not reported is the form's own.
    cols = cols <= 0 ? WireState::COLS : std::max(cols, 2);
    rows = rows <= 0 ? WireState::ROWS : rows;
    WireState& wire = state_->wire;
    if (cols == wire.window_cols && rows == wire.window_rows) return;
    wire.window_cols = cols;
    wire.window_rows = rows;
    invalidate();
}

int Terminal::window_cols() const { return state_->wire.window_cols; }
int Terminal::window_rows() const { return state_->wire.window_rows; }

// What goes on the wire for the flags as they are now.
struct Terminal::Wire {
    Emulation emulation;
    Charset charset;
};

Terminal::Wire Terminal::wire_for(uint32_t user_flags) const {
    // The console is the sysop's own screen: ANSI in its own character set,
    // whatever the caller's record says.
    Emulation emulation = console_ ? Emulation::Ansi : emulation_for_flags(user_flags);
    Charset charset = charset_;
    if (!console_ && (user_flags & UF_NO_IBM)) charset = Charset::Ascii7;
    return {emulation, charset};
}

void Terminal::encode(const Wire& wire, uint32_t user_flags, const LocalScreen& screen,
                      bool repaint, std::string& out) {
    State& st = *state_;
    if (wire.emulation == Emulation::Ansi) {
        AnsiCodes codes(wire.charset);
        encode_difference(codes, st.wire, screen, repaint, out);
    } else {
        AvatarCodes codes(wire.charset, wire.emulation == Emulation::AvatarPlus,
                          (user_flags & UF_ANSI) != 0);
        encode_difference(codes, st.wire, screen, repaint, out);
    }
}

void Terminal::flush(const LocalScreen& screen, uint32_t user_flags, std::string& out) {
    State& st = *state_;
    Wire wire = wire_for(user_flags);
    bool repaint = !st.painted || wire.emulation != st.emulation || wire.charset != st.charset;
    st.emulation = wire.emulation;
    st.charset = wire.charset;
    st.painted = true;

    if (wire.emulation == Emulation::Tty) {
        encode_tty(st.printed, wire.charset, (user_flags & UF_CLEAR_SCREEN) != 0, out);
        forget_printed(st.printed);
        // Whatever a screen emulation comes next knows nothing of this
        // terminal.
        st.wire.forget();
        st.screen = nullptr;
        return;
    }
    forget_printed(st.printed);
    if (!repaint && st.screen == &screen && st.generation == screen.generation() && !st.wire.corner_stale) {
        return;
    }
    encode(wire, user_flags, screen, repaint, out);
    st.screen = &screen;
    st.generation = screen.generation();
}

bool Terminal::notice(std::string_view line, uint32_t user_flags, std::string& out,
                      LocalScreen& shown) {
    State& st = *state_;
    Wire wire = wire_for(user_flags);
    if (!st.painted || wire.emulation == Emulation::Tty || wire.emulation != st.emulation ||
        wire.charset != st.charset) {
        // Nothing known to draw over: the line goes below what is there.
        std::string text = "\n" + std::string(line) + "\n";  // LF goes out as CR LF
        encode_tty(text, wire.charset, false, out);
        st.wire.forget();
        st.screen = nullptr;
        return false;
    }
    // What the terminal shows, with the line on the last row the caller
    // sees, as much of it as the window holds.
    shown.reset();
    for (const ScreenCell& cell : st.wire.shown) {
        shown.set_color(cell.attr);
        shown.put(cell.ch);
    }
    shown.gotoxy(1, st.wire.rows());
    shown.set_color(7);
    shown.clear_eol();
    size_t room = size_t(st.wire.cols() - 1);
    shown.write(line.data(), std::min(line.size(), room));
    encode(wire, user_flags, shown, false, out);
    // The next flush compares with the wire alone.
    st.screen = nullptr;
    return true;
}
