// Colour texts of the markup: a number, or German or English names.
#pragma once

#include <cstdint>

// "48", "WEISS-BLAU", "yellow-blue-blink" → a PC text attribute.  Never
// fails: an unknown text gives 0.
uint8_t parse_color(const char* text);
