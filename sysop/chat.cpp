#include "sysop/chat.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host/host_services.h"
#include "host/records.h"
#include "session/session_host.h"
#include "sysop/desk.h"
#include "term/terminal.h"

namespace {

constexpr int COLUMNS = 80;
constexpr int BANNER_ROW = 13;
constexpr uint8_t CALLER_COLOR = 0x0F;  // bright white
constexpr uint8_t SYSOP_COLOR = 0x0E;   // yellow
constexpr uint8_t BANNER_COLOR = 0x1F;  // white on blue

// One side's half of the screen: rows `top` to `bottom`, its own cursor;
// a full half starts again at its top, cleared.
class Half {
public:
    Half(int top, int bottom, uint8_t color) : top_(top), bottom_(bottom), color_(color) {
        row_ = top;
    }

    void type(uint8_t c) {
        host_set_color(color_);
        if (c == 13) {
            next_line();
        } else if (c == 8 || c == 127) {
            if (col_ > 1) {
                --col_;
                host_gotoxy(col_, row_);
                host_putc(' ');
            }
        } else if (c >= 32) {
            host_gotoxy(col_, row_);
            host_putc(c);
            if (++col_ > COLUMNS) next_line();
        }
        host_gotoxy(col_, row_);
    }

private:
    void next_line() {
        col_ = 1;
        if (++row_ > bottom_) {
            for (int r = top_; r <= bottom_; ++r) {
                host_gotoxy(1, r);
                host_clear_eol();
            }
            row_ = top_;
        }
    }

    int top_, bottom_;
    uint8_t color_;
    int col_ = 1;
    int row_;
};

void draw_banner() {
    host_set_color(BANNER_COLOR);
    host_gotoxy(1, BANNER_ROW);
    std::string line = CHAT_BANNER;
    line.resize(COLUMNS, ' ');
    for (char c : line) host_putc(c);
}

}  // namespace

namespace {

// The node's activity file as it was, to put back after the chat.
std::string activity_file_text() {
    const char* dir = host_data_block.sys_dir != nullptr ? host_data_block.sys_dir : "";
    std::ifstream in(std::string(dir) + "/USERDOES." + std::to_string(host_data_block.node_number),
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The split screen's chat, until the sysop ends it.
void split_chat(Desk& desk) {
    host_set_color(7);
    host_print("\f");
    draw_banner();
    Half caller(1, BANNER_ROW - 1, CALLER_COLOR);
    Half sysop(BANNER_ROW + 1, 25, SYSOP_COLOR);
    host_gotoxy(1, 1);
    for (;;) {
        int key = host_peek_key();
        if (key != 0) caller.type(uint8_t(key));
        std::string bytes;
        if (!desk.take_chat_bytes(bytes)) return;  // the sysop left
        if (bytes == "\x1b") return;               // Esc alone ends it
        if (bytes.size() > 1 && bytes[0] == '\x1b') continue;  // a cursor key: not text
        for (char c : bytes) sysop.type(uint8_t(c));
    }
}

// A caller without ANSI: lines, the sysop's each under "Sysop: " once
// Enter ends it, the caller's echoed as typed under the caller's name.
void line_chat(Desk& desk, const std::string& caller_name) {
    const std::string caller_prefix = caller_name + ": ";
    host_print("\r\n%s\r\n%s", CHAT_BANNER, caller_prefix.c_str());
    std::string typing;  // the caller's line so far
    std::string sysop_line;
    for (;;) {
        int key = host_peek_key();
        if (key == 13) {
            host_print("\r\n%s", caller_prefix.c_str());
            typing.clear();
        } else if ((key == 8 || key == 127) && !typing.empty()) {
            typing.pop_back();
            host_print("\b \b");
        } else if (key >= 32 && key != 127) {
            typing += char(key);
            host_putc(key);
        }
        std::string bytes;
        if (!desk.take_chat_bytes(bytes)) return;
        if (bytes == "\x1b") return;
        if (bytes.size() > 1 && bytes[0] == '\x1b') continue;
        for (char c : bytes) {
            if (c == '\r') {
                // The sysop's line on a line of its own, the caller's own
                // after it again.
                host_print("\r\nSysop: %s\r\n%s%s", sysop_line.c_str(), caller_prefix.c_str(),
                           typing.c_str());
                sysop_line.clear();
            } else if ((c == 8 || c == 127) && !sysop_line.empty()) {
                sysop_line.pop_back();
            } else if (uint8_t(c) >= 32 && c != 127) {
                sysop_line += c;
            }
        }
    }
}

}  // namespace

long run_chat(SessionHost& host, Desk& desk) {
    auto started = std::chrono::steady_clock::now();
    const LocalScreen saved = host.screen;
    // `who` and the monitor show the page answered while the chat runs.
    std::string activity = activity_file_text();
    write_activity_file(CHAT_ACTIVITY, "");
    if (emulation_for_flags(host.user.user_flags()) == Emulation::Tty) {
        line_chat(desk, std::string(host.user.name().view()));
        // A plain terminal shows no screen put back: the end is said.
        host_print("\r\n%s\r\n", CHAT_OVER);
    } else {
        split_chat(desk);
    }
    desk.end_chat();
    size_t lf = activity.find('\n');
    write_activity_file(activity.substr(0, lf).c_str(),
                        lf == std::string::npos ? "" : activity.substr(lf + 1).c_str());
    // The caller's screen as it was, cursor and colour included.
    host.screen = saved;
    host_screen_set_cursor(saved.cursor_column() - 1, saved.cursor_row() - 1);
    return long(std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now() - started)
                    .count());
}
