#include "app/render.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "host/cp437.h"
#include "session/session_values.h"
#include "host/host_services.h"
#include "screen/coded_line.h"
#include "screen/markup.h"
#include "system/text_words.h"

namespace {

// The one drawing host of a render; a render runs alone in its process.
struct RenderHost {
    LocalScreen screen;
    const RenderInput* input = nullptr;
    std::string first_name;
    std::string current_menu = "MAIN";
};
RenderHost* active = nullptr;

struct RenderServices {
    static void print(const char* format, va_list values) {
        va_list copy;
        va_copy(copy, values);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n <= 0) return;
        std::string out(size_t(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), format, values);
        active->screen.write(out.data(), size_t(n));
    }
    static void putc(int c) { active->screen.put(uint8_t(c)); }
    static void gotoxy(int col, int row) { active->screen.gotoxy(col, row); }
    static void set_color(uint8_t attr) { active->screen.set_color(attr); }
    static void clear_eol() { active->screen.clear_eol(); }
    static int peek_key() { return 0; }
    static void wait_key() {}
    static void log(int, const char*, va_list) {}
    static uint16_t time_left() {
        const LimitsEntry* entry = caller_limits_entry();
        return compute_time_left(entry != nullptr ? entry->time_limit() : -1,
                                 active->input->user.minutes_used_today(), 0, 0);
    }
    static uint16_t time_online() { return 0; }
    static void delay(uint32_t) {}
    static void menu_function(int function, const char* text) {
        if (!active->input->text_dir.empty()) {
            show_menu_display_file(active->input->text_dir, function, text ? text : "", true);
        }
    }
    static void adjust_step(int) {}
    static void text_function(const char*, const char*) {}
    static void before_exit() {}
    static void get_cursor(int* col0, int* row0) {
        *col0 = active->screen.cursor_column() - 1;
        *row0 = active->screen.cursor_row() - 1;
    }
    static void set_cursor(int col0, int row0) { active->screen.set_cursor0(col0, row0); }
    static uint8_t read_char() { return active->screen.under_cursor().ch; }
    static uint8_t read_attr() { return active->screen.under_cursor().attr; }
    static std::time_t clock() { return std::time(nullptr); }
};

}  // namespace

LocalScreen render_screen(const RenderInput& input) {
    RenderHost host;
    host.input = &input;
    active = &host;
    host_call_table = make_call_table<RenderServices>();

    UserRecord user = input.user;
    ConfigRecord config = input.config;
    std::vector<LimitsEntry> limits = input.limits;
    host.first_name = first_word(user.name().view());
    HostDataBlock& block = host_data_block;
    block = HostDataBlock{};
    block.current_user = &user;
    block.limits_table = limits.empty() ? nullptr : limits.data();
    block.limits_count = int16_t(limits.size());
    block.num_users = input.num_users;
    block.node_number = 1;
    block.current_menu = host.current_menu.c_str();
    block.first_name = host.first_name.c_str();
    block.previous_user = input.previous_user.c_str();
    block.start_dir = input.sys_dir.c_str();
    block.sys_dir = input.sys_dir.c_str();
    block.config = &config;
    block.host_version = 0x210;
    block.baud = 0;

    int row = input.coded_row;
    for (const std::string& text : input.texts) {
        if (input.coded) {
            print_coded_line(int16_t(input.coded_col), int16_t(row++), text.c_str());
        } else {
            print_markup(text.c_str(), input.highlighted ? 1 : 0);
        }
    }
    LocalScreen result = host.screen;
    block = HostDataBlock{};
    host_call_table = HostCallTable{};
    active = nullptr;
    return result;
}

std::string screen_text(const LocalScreen& screen) {
    std::string out;
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        std::string row = screen.row_bytes(r);
        size_t end = row.find_last_not_of(' ');
        row.resize(end == std::string::npos ? 0 : end + 1);
        // Byte 0 shows as a blank too, and is trimmed like one.
        while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
        out += cp437_to_utf8(row) + "\n";
    }
    return out;
}

std::string screen_json(const LocalScreen& screen) {
    std::string out = "{\"rows\": [";
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        out += r > 1 ? ",\n  \"" : "\n  \"";
        for (int c = 1; c <= LocalScreen::COLS; ++c) {
            char32_t glyph = cp437_to_unicode(screen.cell(c, r).ch);
            if (glyph == '"' || glyph == '\\') out += '\\';
            append_utf8(out, glyph);
        }
        out += "\"";
    }
    out += "],\n \"attrs\": [";
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        out += r > 1 ? ",\n  [" : "\n  [";
        for (int c = 1; c <= LocalScreen::COLS; ++c) {
            if (c > 1) out += ",";
            out += std::to_string(screen.cell(c, r).attr);
        }
        out += "]";
    }
    out += "],\n \"cursor\": {\"col\": " + std::to_string(screen.cursor_column()) +
           ", \"row\": " + std::to_string(screen.cursor_row()) + "}}\n";
    return out;
}
