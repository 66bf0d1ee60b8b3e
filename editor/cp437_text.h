// Screen texts written in UTF-8 in the source and turned into code page 437
// bytes by the compiler, so that frames and logos stay readable here.  A
// character that code page 437 has not got (or that this table does not
// know) stops the build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp437_text {

struct Glyph {
    char32_t code_point;
    uint8_t byte;
};

// The glyphs the editor's texts use.
inline constexpr Glyph glyphs[] = {
    {U'─', 0xC4}, {U'│', 0xB3}, {U'┌', 0xDA}, {U'┐', 0xBF}, {U'└', 0xC0}, {U'┘', 0xD9},
    {U'═', 0xCD}, {U'║', 0xBA}, {U'╔', 0xC9}, {U'╗', 0xBB}, {U'╚', 0xC8}, {U'╝', 0xBC},
    {U'╠', 0xCC}, {U'╣', 0xB9}, {U'╦', 0xCB}, {U'╩', 0xCA}, {U'╨', 0xD0}, {U'╥', 0xD2},
    {U'√', 0xFB}, {U'█', 0xDB}, {U'▀', 0xDF}, {U'▄', 0xDC}, {U'☼', 0x0F}, {U'∙', 0xF9},
};

consteval uint8_t to_byte(char32_t code_point) {
    if (code_point < 0x80) return uint8_t(code_point);
    for (const Glyph& g : glyphs) {
        if (g.code_point == code_point) return g.byte;
    }
    throw "character without a code page 437 byte in a screen text";
}

}  // namespace cp437_text

template <size_t N>
struct Cp437Text {
    char bytes[N] = {};
    size_t length = 0;

    consteval Cp437Text(const char8_t (&utf8)[N]) {
        size_t i = 0;
        while (i + 1 < N) {
            auto lead = uint8_t(utf8[i]);
            char32_t cp = 0;
            size_t more = 0;
            if (lead < 0x80) {
                cp = lead;
            } else if ((lead & 0xE0) == 0xC0) {
                cp = lead & 0x1F;
                more = 1;
            } else if ((lead & 0xF0) == 0xE0) {
                cp = lead & 0x0F;
                more = 2;
            } else {
                cp = lead & 0x07;
                more = 3;
            }
            ++i;
            for (size_t k = 0; k < more; ++k, ++i) cp = cp << 6 | (uint8_t(utf8[i]) & 0x3F);
            bytes[length++] = char(cp437_text::to_byte(cp));
        }
        bytes[length] = '\0';
    }

    constexpr const char* c_str() const { return bytes; }
};
