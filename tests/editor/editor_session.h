// A run of the whole plug-in through the test host, with keys written as a
// readable script, and helpers to look at the form on the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/cp437.h"
#include "host/plugin_entry.h"
#include "tests/support/golden_screen.h"
#include "tests/support/test_host.h"

// Keys: plain characters stand for themselves; {up} {down} {left} {right}
// {home} {end} are the ANSI cursor sequences; {enter} {esc} {bs} {tab} and
// {^31} (a control code by number).  A lone ESC is only known as such
// after 5000 empty polls, so the key after {esc} comes later than that.
class EditorSession {
public:
    TestHost host;

    explicit EditorSession(uint16_t date_order = 0) {
        host.fixture_user();
        host.fixture_config();
        host.config.set_date_order(date_order);
        // More than the 5000 polls after a final lone ESC, far fewer than a
        // footer frame lasts, so the footer shows frame 1 at the end.
        host.polls_after_script = 6000;
    }

    // `polls_before` empty polls come before the first key of the script.
    EditorSession& keys(std::string_view script, long polls_before = 0) {
        if (polls_before > wait_next_) wait_next_ = polls_before;
        size_t i = 0;
        while (i < script.size()) {
            if (script[i] != '{') {
                push(uint8_t(script[i++]));
                continue;
            }
            size_t end = script.find('}', i);
            std::string_view name = script.substr(i + 1, end - i - 1);
            i = end + 1;
            if (name == "up") push_seq("\x1b[A");
            else if (name == "down") push_seq("\x1b[B");
            else if (name == "right") push_seq("\x1b[C");
            else if (name == "left") push_seq("\x1b[D");
            else if (name == "home") push_seq("\x1b[H");
            else if (name == "end") push_seq("\x1b[K");
            else if (name == "enter") push(13);
            else if (name == "bs") push(8);
            else if (name == "tab") push(9);
            else if (name == "esc") {
                push(27);
                wait_next_ = 5001;
            } else if (name[0] == '^') {
                push(uint8_t(std::stoi(std::string(name.substr(1)))));
            } else {
                ADD_FAILURE() << "unknown key {" << name << "}";
            }
        }
        return *this;
    }

    // The whole run, from plugin_main on; returns what the host got.
    int run() { return host.run(); }

    // 1-based cell of the screen.
    uint8_t ch(int col, int row) const { return host.screen.cell(col, row).ch; }
    uint8_t attr(int col, int row) const { return host.screen.cell(col, row).attr; }
    // `count` characters of a row from `col`, as UTF-8.
    std::string text(int col, int row, int count) const {
        return cp437_to_utf8(host.screen.row_bytes(row).substr(size_t(col - 1), size_t(count)));
    }

private:
    void push(uint8_t byte) {
        host.key(byte, wait_next_);
        wait_next_ = 0;
    }
    void push_seq(const char* seq) {
        for (const char* p = seq; *p != '\0'; ++p) push(uint8_t(*p));
    }
    long wait_next_ = 0;
};

// The editor's golden screens, tests/editor/golden/NAME.txt, each with the
// rows above the form's lower half; that half, which no box reaches, is
// kept once for all of them (form_lower.txt).
#define EXPECT_GOLDEN(host, name)                                                           \
    do {                                                                                    \
        SCOPED_TRACE(std::string("golden screen ") + (name));                               \
        std::string golden_dir = std::string(PELORAND_SOURCE_DIR) + "/tests/editor/golden/"; \
        expect_golden_screen((host).dump(),                                                 \
                             {golden_dir + (name) + ".txt", golden_dir + "form_lower.txt"}); \
    } while (false)

// The labels of the main list: where each stands, for telling which one
// the bar is on (its label is white on blue, the others black on grey).
struct LabelPlace {
    const char* name;
    int col;
    int row;
};

inline constexpr LabelPlace main_labels[19] = {
    {"Alias", 7, 4},         {"City", 7, 6},          {"State", 7, 7},
    {"Country", 7, 8},       {"Voice Phone", 7, 10},  {"Data Phone", 7, 11},
    {"FAX Phone", 7, 12},    {"Birthdate", 7, 14},    {"Password", 7, 16},
    {"Ansi Mode", 53, 6},    {"Pause Mode", 53, 7},   {"Clear Screen", 53, 8},
    {"HotKeys", 53, 9},      {"IBM Graphics", 53, 10}, {"FS Editor", 53, 11},
    {"Hidden", 53, 12},      {"Avatar", 53, 13},      {"Avatar/plus", 53, 14},
    {"Address", 53, 16},
};

// The names of the labels under the bar, joined by "+" ("" for none).
inline std::string highlighted_labels(const EditorSession& s) {
    std::string out;
    for (const LabelPlace& l : main_labels) {
        if (s.attr(l.col, l.row) == 31) {
            if (!out.empty()) out += "+";
            out += l.name;
        }
    }
    return out;
}

// Keys that move the bar from Alias to main list item `item`.
inline std::string path_to(int item) {
    std::string out;
    if (item == 19) return "{end}";
    int downs = item - 1;
    if (item >= 10) {
        out = "{end}{down}";  // Address, then round to Ansi Mode
        downs = item - 10;
    }
    for (int i = 0; i < downs; ++i) out += "{down}";
    return out;
}

// Backspaces enough to empty a field of up to `n` characters.
inline std::string erase(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "{bs}";
    return out;
}
