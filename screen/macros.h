// Macros of the markup: values of the records, the system, the clock and
// the environment, padded to a width.
#pragma once

#include <cstdint>
#include <string>

// Looks the macro up by name and prints its padded value at the cursor.
// The text ("name", "name:width" or "name::width") may be cut in place at
// its first colon.
void expand_macro(char* text);

// The text past its leading space characters.
const char* skip_blanks(const char* text);

struct LocalTime {
    int year;    // e.g. 2026
    int month;   // 1-12
    int day;     // 1-31
    int hour;    // 0-23
    int minute;
    int second;
};

// Now, on the host's clock, in local time.
LocalTime local_now();

// "hh:mm" or "hh:mm:ss".
std::string format_time(bool with_seconds);
// "dd-mm-yy".
std::string format_date();
// host_version as "2.10".
std::string format_host_version();
// "+" for a non-zero value, else "-".
const char* flag_sign(uint32_t value);
