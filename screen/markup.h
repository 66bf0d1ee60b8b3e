// The markup printer of screen texts.
#pragma once

#include <cstdint>

// Prints a markup text through the host's output services; `highlighted`
// picks the second colour of two-colour escapes.
void print_markup(const char* text, uint8_t highlighted);
