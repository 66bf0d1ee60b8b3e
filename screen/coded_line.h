// The coded line printer: one line, each character positioned, "~nnn~"
// setting the colour.
#pragma once

#include <cstdint>

void print_coded_line(int16_t column, int16_t row, const char* text);
