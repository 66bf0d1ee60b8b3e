// Code page 437, the character set of the records and the screen, and its
// conversion to and from UTF-8 at the edges of the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The glyph of a code page 437 byte; bytes 1 to 31 and 127 have their
// graphic glyphs (the smiley, the sun, the arrows, the house), byte 0 is a
// blank.
char32_t cp437_to_unicode(uint8_t byte);

// The byte that shows a code point, or nothing when code page 437 lacks it.
// Code points below 32 and 127 map to themselves (they are keys and
// controls in transit); their glyphs map back as well.
std::optional<uint8_t> unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// Every byte as its glyph in UTF-8.
std::string cp437_to_utf8(std::string_view text);

// Converts UTF-8 text to code page 437.  Fails on malformed UTF-8 or on a
// character that code page 437 lacks; *bad receives that character
// (U+FFFD for malformed input).
bool utf8_to_cp437(std::string_view text, std::string& out, char32_t* bad = nullptr);

// Decodes one UTF-8 sequence at the start of text: the code point and the
// bytes it took, 0 when the sequence is incomplete, or -1 when it is
// malformed (one byte is then to be skipped).
int decode_utf8(std::string_view text, char32_t* code_point);
