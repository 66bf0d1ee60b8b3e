// A small host for the fuzz targets and the benchmarks: the local screen's
// services as every host has them, the records hold a short profile, and
// the clock stands still, so a run depends on its input only.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

#include "host/host_services.h"
#include "host/records.h"
#include "term/local_screen.h"
#include "term/screen_services.h"

namespace fuzz_host {

// The records and texts behind host_data_block.
inline LocalScreen screen;
inline UserRecord user;
inline CallValues values;

struct Services : LocalScreenServices {
    static void menu_function(int, const char*) {}
    static void text_function(const char*, const char*) {}
    static uint16_t time_left() { return 55; }
    static uint16_t time_online() { return 55; }
    static std::time_t clock() { return 1'000'000'000; }
};

// Fills the service table from S (these services and a target's own) and
// the data block; the screen starts blank for every input.
template <typename S = Services>
inline void install() {
    static bool filled = false;
    if (!filled) {
        filled = true;
        values.current_menu.clear();
        values.first_name = "Anna";
        values.node_number = 0;
        user.name().assign("Anna Andersen");
        user.password().assign("secret");
        user.city().assign("100% Bergen");
        user.set_level(50);
        user.set_user_flags(0x000A);
        values.config.system_name().assign("Harbour BBS");
        values.config.set_mask_char('*');
        values.limits.resize(2);
        values.limits[0].set_level(100);
        values.limits[1].set_level(20);
        values.limits[1].id().assign("Regular");
    }
    host_call_table = make_call_table<S>();
    use_local_screen(screen);
    host_data_block = make_data_block(user, values);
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
