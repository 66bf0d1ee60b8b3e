/*
 * Carries one run from start-up to its end. The reset comes first because it zeroes speed_base,
 * which the calibration then sets for the editor's footer. The wipe follows the calibration and so
 * removes the characters that the measuring wrote. The editor does not return; a run ends by a
 * PluginLeave exception, caught in run_plugin.
 */
#include "editor/plugin_run.h"

#include "editor/editor_state.h"
#include "host/host_services.h"
#include "host/plugin_entry.h"
#include "host/records.h"

uint32_t speed_base = 0;

void require_ansi() {
    UserRecord& user = *host_data_block.current_user;
    if ((user.user_flags() & UF_ANSI) != 0) return;
    host_print("%s", "\fSorry Pelorand V1.01 cannot run in ASCII Mode !\n");
    host_print("%s", "\nPress any key to switch into ANSI mode...");
    host_wait_key();
    user.set_user_flags(user.user_flags() | UF_ANSI);
}

// Both host switches are 0 while counting and are set to 1 afterwards, whatever they were before.
uint32_t measure_output_speed(uint8_t column, uint8_t row, uint8_t character) {
    host_switch_a(0);
    host_switch_b(0);
    uint32_t count = 0;
    auto start = int32_t(host_clock());
    // Counting may start anywhere within a clock second, so the count can cover less than a full
    // one.
    while (int32_t(uint32_t(host_clock()) - uint32_t(start)) < 1) {
        host_gotoxy(column, row);
        host_print("%c", character);
        ++count;
    }
    host_switch_a(1);
    host_switch_b(1);
    return count;
}

uint32_t speed_base_for_count(int32_t count, uint32_t current) {
    struct Step {
        int32_t from;
        uint32_t speed;
    };
    // Uneven on purpose: 5000 and 9000 jump by 40000.
    static constexpr Step table[] = {
        {9000, 220000}, {8000, 180000}, {7000, 160000}, {6000, 140000},
        {5000, 120000}, {4000, 80000},  {3000, 70000},  {2000, 60000},
        {1000, 50000},  {500, 40000},   {0, 30000},
    };
    // The rows run from high to low and the first match wins: 4500 passes over 5000 and takes
    // 80000. A count of 0 still matches the last row; only a negative one falls through.
    for (const Step& step : table) {
        if (count >= step.from) return step.speed;
    }
    return current;
}

void calibrate_speed() {
    uint32_t count = measure_output_speed(1, 1, 0xFF);
    speed_base = speed_base_for_count(int32_t(count), speed_base);
}

void wipe_screen() {
    for (int i = 0; i <= 12; ++i) {
        host_set_color(0);
        host_gotoxy(1, i);
        host_clear_eol();
        // The last pass, i = 12, clears rows 12 and 13, where the two halves meet.
        host_gotoxy(1, 25 - i);
        host_clear_eol();
        host_delay(39);
        host_gotoxy(79, 25);
    }
    host_delay(500);
}

int plugin_main(int /*argc*/, char** /*argv*/) {
    reset_plugin_state();
    require_ansi();
    calibrate_speed();
    host_log(0, "%s", START_LINE);
    write_activity_file(ACTIVITY_TEXT, "");
    wipe_screen();
    run_editor();
    return 0;
}

// Only PluginLeave is caught here; another exception would pass on to the caller.
int run_plugin(int argc, char** argv) {
    try {
        plugin_main(argc, argv);
    } catch (const PluginLeave&) {
        // The normal way out of a run.
    }
    return 0;
}
