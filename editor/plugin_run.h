// The spine of one run: start-up, the speed calibration, the wipe.
#pragma once

#include <cstdint>

// Set once at start-up from the measured output speed; the footer's display
// times derive from it.
extern uint32_t speed_base;

// The texts of a run.
inline constexpr const char* PLUGIN_VERSION = "Pelorand V1.01";
inline constexpr const char* START_LINE = "Starting Pelorand V1.01 by the Pelorand Team";
inline constexpr const char* ACTIVITY_TEXT = "Using Pelorand V1.01 by the Pelorand Team";

// Puts every variable of the plug-in back to its initial value, so each
// run starts as a freshly loaded plug-in does.
void reset_plugin_state();

// Switches a caller without ANSI to ANSI after telling so and waiting for a
// key; does nothing for an ANSI caller.
void require_ansi();

// Writes the character at (column, row) as often as it can until the
// clock's second changes; returns the number of writes.
uint32_t measure_output_speed(uint8_t column, uint8_t row, uint8_t character);

// The speed_base for a measured count; a negative count keeps `current`.
uint32_t speed_base_for_count(int32_t count, uint32_t current);

void calibrate_speed();

// Clears the screen from both edges towards the middle, then pauses.
void wipe_screen();

// What a host calls: runs plugin_main and always hands back 0, whether the
// plug-in returned or left through leave_plugin.
int run_plugin(int argc, char** argv);
