/*
 * Draws texts or a display file onto a local screen and turns the result into plain text or JSON.
 * render_screen points the global call table, data block and screen at a host on its own stack,
 * lets the ordinary printing code draw through them, then copies the screen out and clears them.
 * Because these globals are shared, two renders must not overlap. The two export functions only
 * read the finished screen.
 */
#include "app/render.h"

#include <cstdarg>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "screen/coded_line.h"
#include "screen/markup.h"
#include "call/display_file.h"
#include "call/session_values.h"
#include "term/screen_services.h"

namespace {

// The one drawing host of a render; a render runs alone in its process.
struct RenderHost : CallValues {
    explicit RenderHost(const RenderInput& in) : CallValues(in.values), user(in.user), input(&in) {}
    LocalScreen screen;
    UserRecord user;
    const RenderInput* input;
};
// The service functions are static and are handed no host, so they find the current render here;
// it is null outside render_screen.
RenderHost* active = nullptr;

// Keys and delays return at once, so a pause in a text does not hold up the render.
struct RenderServices : LocalScreenServices {
    static int peek_key() { return 0; }
    static void wait_key() {}
    static void log(int, const char*, va_list) {}
    static uint16_t time_left() { return user_time_left(active->limits, active->user, 0, 0); }
    static uint16_t time_online() { return 0; }
    static void delay(uint32_t) {}
    static void menu_function(int function, const char* text) {
        // With no text directory a display file named in a text draws nothing; a null name is
        // passed on as an empty one.
        if (!active->input->text_dir.empty()) {
            show_menu_display_file(active->input->text_dir, function, text ? text : "", true);
        }
    }
    static void adjust_step(int) {}
    static void text_function(const char*, const char*) {}
    static void before_exit() {}
    static std::time_t clock() { return std::time(nullptr); }
};

}  // namespace

LocalScreen render_screen(const RenderInput& input) {
    RenderHost host(input);
    active = &host;
    host_call_table = make_call_table<RenderServices>();
    use_local_screen(host.screen);
    host_data_block = make_data_block(host.user, host);

    if (input.display_file) show_display_bytes(*input.display_file, DisplayOptions{});
    int row = input.coded_row;
    for (const std::string& text : input.texts) {
        if (input.coded) {
            print_coded_line(int16_t(input.coded_col), int16_t(row++), text.c_str());
        } else {
            print_markup(text.c_str(), input.highlighted ? 1 : 0);
        }
    }
    // Copied while host still owns the screen; the globals are then reset so that none is left
    // referring to a host that is about to go.
    LocalScreen result = host.screen;
    forget_local_screen(host.screen);
    host_data_block = HostDataBlock{};
    host_call_table = HostCallTable{};
    active = nullptr;
    return result;
}

std::string screen_text(const LocalScreen& screen) {
    std::string out;
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        std::string row = screen.row_bytes(r);
        // Of "AB", a zero byte and blanks, this leaves "AB" and the zero, which the loop below
        // removes; a row of blanks becomes empty.
        size_t end = row.find_last_not_of(' ');
        row.resize(end == std::string::npos ? 0 : end + 1);
        // Byte 0 shows as a blank too, and is trimmed like one.
        while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
        out += cp437_to_utf8(row) + "\n";
    }
    return out;
}

std::string screen_json(const LocalScreen& screen) {
    // A row a line, as the form's rows and colours have always been laid out
    // for the eye; each row itself is the library's.
    std::string rows, attrs;
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        std::string glyphs;
        std::vector<int> colours;
        for (int c = 1; c <= LocalScreen::COLS; ++c) {
            // One character per cell but not one byte: a glyph beyond ASCII takes two or three
            // bytes in UTF-8.
            append_utf8(glyphs, cp437_to_unicode(screen.cell(c, r).ch));
            colours.push_back(screen.cell(c, r).attr);
        }
        // Each row after the first brings its own leading comma, so none trails after the last.
        rows += (r > 1 ? ",\n  " : "\n  ") + json_line(nlohmann::json(glyphs));
        attrs += (r > 1 ? ",\n  " : "\n  ") + nlohmann::json(colours).dump();
    }
    nlohmann::ordered_json cursor;
    cursor["col"] = screen.cursor_column();
    cursor["row"] = screen.cursor_row();
    return "{\"rows\": [" + rows + "],\n \"attrs\": [" + attrs + "],\n \"cursor\": " +
           json_line(cursor) + "}\n";
}
