// How a cell's character goes out in each character set a terminal can
// show: code page 437 bytes, UTF-8 glyphs, or 7-bit ASCII for a caller
// whose IBM graphics are off.
#pragma once

#include <cstdint>
#include <string>

// The character set a terminal shows.  The probe and the locale find out
// code page 437 or UTF-8; 7-bit ASCII is never detected but follows the
// caller's flags (IBM graphics off) at each flush.
enum class Charset : uint8_t { Cp437, Utf8, Ascii7 };

// The bytes that a code page 437 terminal takes as controls rather than
// glyphs: bell, backspace, line feed, form feed, carriage return, and the
// two AVATAR lead bytes and ESC.
bool cp437_is_terminal_control(uint8_t byte);

// The printable code page 437 byte that looks nearest to a control cell's
// glyph; any other byte is returned unchanged.
uint8_t cp437_printable_substitute(uint8_t byte);

// The 7-bit form of a code page 437 character, its ASCII look-alike by
// class: box corners and crossings as +, lines as - and |, dots, bullets
// and small squares as ., shades and blocks as #, arrows and triangles as
// < > ^ v, accented letters as their plain letter, blanks as a blank; ?
// only where no class fits.
char ascii7_for_cp437(uint8_t byte);

// Appends a character as a terminal in `charset` shows it when the byte
// goes out as plain text: in code page 437 the control cells become their
// printable substitute, so no byte of the result is a control.
void append_glyph(std::string& out, uint8_t byte, Charset charset);
