// The yardstick for the terminal encoders: ANSI that sends every output
// call of the host as it comes, with no memory of what the terminal shows.
// Only the benchmarks use it.
#pragma once

#include <cstdint>
#include <string>

#include "term/charset_map.h"

class NaiveEncoder {
public:
    explicit NaiveEncoder(Charset charset) : charset_(charset) {}

    // Printed bytes with the local screen's controls: CR, LF as CR LF, BS,
    // BEL, form feed as a clear.
    void print(const char* bytes, size_t count);
    void gotoxy(int column, int row);  // 1-based, clamped like the screen
    void set_color(uint8_t attribute);
    void clear_eol();

    std::string& out() { return out_; }

private:
    Charset charset_;
    std::string out_;
};
