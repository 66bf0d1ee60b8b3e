// Reading numbers and names out of screen texts, shared by the colour,
// macro and markup readers.
#pragma once

#include <cstddef>
#include <cstdint>

// The decimal value at the start of a text the way the C library's atol
// reads it (leading white space, optional sign, digits up to the first
// other byte, 0 when there are none), except that a long digit run wraps
// modulo 2^32 instead of overflowing: every reader keeps only the low bits
// anyway, and a hostile text must not be undefined behaviour.
int32_t read_decimal(const char* text);

// True when `text` begins with `name` over name's length, letters compared
// without regard to case (ASCII letters only: code page 437 letters above
// 127 are compared as they stand).
bool starts_with_nocase(const char* text, const char* name, size_t name_length);
