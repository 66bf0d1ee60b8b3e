// A small host for the fuzz targets: every output service draws on one
// local screen, the records hold a short profile, and the clock stands
// still, so a run depends on its input only.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "term/local_screen.h"
#include "host/host_services.h"
#include "host/records.h"

namespace fuzz_host {

inline LocalScreen screen;
inline UserRecord user;
inline ConfigRecord config;
inline LimitsEntry limits[2];

inline void print(const char* format, va_list values) {
    char out[2048];
    int n = std::vsnprintf(out, sizeof out, format, values);
    if (n > 0) screen.write(out, size_t(n) < sizeof out ? size_t(n) : sizeof out - 1);
}
inline void putc(int c) { screen.put(uint8_t(c)); }
inline void gotoxy(int column, int row) { screen.gotoxy(column, row); }
inline void set_color(uint8_t attribute) { screen.set_color(attribute); }
inline void menu_function(int, const char*) {}
inline void text_function(const char*, const char*) {}
inline uint16_t time_left() { return 55; }
inline void get_cursor(int* column0, int* row0) {
    *column0 = screen.cursor_column() - 1;
    *row0 = screen.cursor_row() - 1;
}
inline std::time_t clock() { return 1'000'000'000; }

// Fills the service table and the data block; the screen starts blank for
// every input.
inline void install() {
    static bool filled = false;
    if (!filled) {
        filled = true;
        user.name().assign("Anna Andersen");
        user.password().assign("secret");
        user.city().assign("100% Bergen");
        user.set_level(50);
        user.set_user_flags(0x000A);
        config.system_name().assign("Harbour BBS");
        config.set_mask_char('*');
        limits[0].set_level(100);
        limits[1].set_level(20);
        limits[1].id().assign("Regular");
    }
    HostCallTable& t = host_call_table;
    t.set(HS_PRINT, &print);
    t.set(HS_PUTC, &putc);
    t.set(HS_GOTOXY, &gotoxy);
    t.set(HS_SET_COLOR, &set_color);
    t.set(HS_MENU_FUNCTION, &menu_function);
    t.set(HS_TEXT_FUNCTION, &text_function);
    t.set(HS_TIME_LEFT, &time_left);
    t.set(HS_TIME_ONLINE, &time_left);
    t.set(HS_SCREEN_GET_CURSOR, &get_cursor);
    t.set(HS_CLOCK, &clock);
    host_data_block.current_user = &user;
    host_data_block.config = &config;
    host_data_block.limits_table = limits;
    host_data_block.limits_count = 2;
    host_data_block.first_name = "Anna";
    host_data_block.host_version = 0x210;
    screen.reset();
}

// The markup's busy pause counts as far as its number says; a digit run of
// at most four keeps every pause short enough to fuzz.
inline void bound_pause_counts(std::string& text) {
    int run = 0;
    for (char& c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 4) {
            c = ' ';
            run = 0;
        }
    }
}

}  // namespace fuzz_host
