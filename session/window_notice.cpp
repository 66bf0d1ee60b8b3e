#include "session/window_notice.h"

#include <cstdio>
#include <string>

#include "host/host_services.h"
#include "session/session_host.h"
#include "term/local_screen.h"

namespace {

// What a caller in a small window reads, on every line.
constexpr const char* WINDOW_TOO_SMALL =
    "This screen needs a window of at least %d x %d; yours is %d x %d.";
constexpr const char* WINDOW_GO_ON = "Make the window larger, or press Enter to go on anyway.";

constexpr int NEED_COLS = LocalScreen::COLS;
constexpr int NEED_ROWS = LocalScreen::ROWS;

bool too_small(const Terminal& terminal) {
    return terminal.window_cols() < NEED_COLS || terminal.window_rows() < NEED_ROWS;
}

// A blank inside a size ("80 x 25") is no place to break a line.
bool breaks_at(const std::string& text, size_t at) {
    if (text[at] != ' ') return false;
    bool before_x = at + 2 < text.size() && text[at + 1] == 'x' && text[at + 2] == ' ';
    bool after_x = at >= 2 && text[at - 1] == 'x' && text[at - 2] == ' ';
    return !before_x && !after_x;
}

// A text broken at blanks into lines that fit `width` columns, each ended
// by CR LF, so that a narrow window shows all of it.
std::string fitted(const std::string& text, int width) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.size();
        if (end - start > size_t(width)) {
            end = start + size_t(width);
            while (end > start && !breaks_at(text, end)) --end;
            if (end == start) end = start + size_t(width);
        }
        out.append(text, start, end - start);
        out += "\r\n";
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
    return out;
}

void show(const Terminal& terminal) {
    char text[160];
    std::snprintf(text, sizeof text, WINDOW_TOO_SMALL, NEED_COLS, NEED_ROWS,
                  terminal.window_cols(), terminal.window_rows());
    // Short of the last column: a line that fills it would wrap on a plain
    // terminal.
    int width = (terminal.window_cols() < NEED_COLS ? terminal.window_cols() : NEED_COLS) - 1;
    if (width < 1) width = 1;
    std::string lines = fitted(text, width) + fitted(WINDOW_GO_ON, width);
    host_print("\f%s", lines.c_str());
}

}  // namespace

void tell_of_small_window(SessionHost& host) {
    Terminal& terminal = host.terminal();
    if (!too_small(terminal)) return;
    int shown_cols = 0, shown_rows = 0;
    for (;;) {
        if (terminal.window_cols() != shown_cols || terminal.window_rows() != shown_rows) {
            if (!too_small(terminal)) break;
            shown_cols = terminal.window_cols();
            shown_rows = terminal.window_rows();
            show(terminal);
        }
        if (host_peek_key() == '\r') break;
    }
}
