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

// The one table for callers without IBM graphics: each code page 437 glyph
// as the ASCII character that looks most like it, by class.  Box corners,
// tees and crossings are +, horizontal lines (single, double, the thick
// bar and the left-right arrow) -, vertical ones (and the up-down arrows
// and integral halves) |; middle dots, bullets and small squares .;
// shades and full or half blocks #; arrows and triangles < > ^ v; accented
// and other Latin letters their plain letter, Greek and symbols the Latin
// letter or sign they look like; ? only where nothing looks alike.
constexpr std::array<char, 256> kSevenBit = {
    // 0x00: blank ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    ' ', '?', '?', '?', '?', '?', '?', '.', '.', 'o', 'o', '?', '?', '?', '?', '*',
    // 0x10: ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼
    '>', '<', '|', '!', '?', 'S', '-', '|', '^', 'v', '>', '<', '+', '-', '^', 'v',
    // 0x20 to 0x7E: ASCII itself
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
    '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_',
    '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    // 0x70; 0x7F is the house
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~', '?',
    // 0x80: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
    // 0x90: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', 'L', 'Y', 'P', 'f',
    // 0xA0: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '-', '-', '?', '?', '!', '<', '>',
    // 0xB0: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    '#', '#', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
    // 0xC0: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '-', '+', '+',
    // 0xD0: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '#', '#', '#', '#',
    // 0xE0: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    'a', 's', '?', 'n', 'E', 'o', 'u', 't', '?', 'O', '?', 'd', '?', '?', 'e', 'n',
    // 0xF0: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ no-break space
    '=', '+', '>', '<', '|', '|', '/', '~', 'o', '.', '.', 'v', 'n', '2', '.', ' ',
};

}  // namespace

char ascii7_for_cp437(uint8_t byte) { return kSevenBit[byte]; }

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
