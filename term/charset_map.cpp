#include "term/charset_map.h"

#include <array>

#include "host/cp437.h"

bool cp437_is_terminal_control(uint8_t byte) {
    switch (byte) {
        case 7: case 8: case 10: case 12: case 13: case 22: case 25: case 27:
            return true;
        default:
            return false;
    }
}

uint8_t cp437_printable_substitute(uint8_t byte) {
    switch (byte) {
        case 7: return 0xF9;   // bullet -> bullet operator
        case 8: return 0xDB;   // inverse bullet -> full block
        case 10: return 0xDB;  // inverse circle -> full block
        case 12: return 0x0B;  // female sign -> male sign
        case 13: return 0x0E;  // eighth note -> beamed notes
        case 22: return 0xFE;  // black rectangle -> black square
        case 25: return 0x1F;  // down arrow -> down triangle
        case 27: return 0x11;  // left arrow -> left triangle
        default: return byte;
    }
}

namespace {

// The one table for callers without IBM graphics.  Bytes 0x80 to 0xFF;
// everything below 0x80 is ASCII already, except the glyphs of the control
// bytes and the house (127), which have no 7-bit form.
constexpr std::array<char, 128> kHigh = {
    // 0x80: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
    // 0x90: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', '?', '?', '?', '?', 'f',
    // 0xA0: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    'a', 'i', 'o', 'u', 'n', 'N', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',
    // 0xB0: shades, then box drawing
    '#', '#', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
    // 0xC0
    '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '-', '+', '+',
    // 0xD0: box drawing, then blocks from 0xDB
    '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '#', '#', '#', '#',
    // 0xE0: Greek and mathematics
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',
    // 0xF0; 0xFF is the no-break space
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '#', ' ',
};

}  // namespace

char ascii7_for_cp437(uint8_t byte) {
    if (byte == 0) return ' ';
    if (byte < 32 || byte == 127) return '?';
    if (byte < 128) return char(byte);
    return kHigh[size_t(byte - 128)];
}

void append_glyph(std::string& out, uint8_t byte, Charset charset) {
    switch (charset) {
        case Charset::Cp437:
            out.push_back(char(cp437_printable_substitute(byte)));
            return;
        case Charset::Utf8:
            append_utf8(out, cp437_to_unicode(byte));
            return;
        case Charset::Ascii7:
            out.push_back(ascii7_for_cp437(byte));
            return;
    }
}
