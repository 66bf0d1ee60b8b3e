// The character sets on the wire: the 7-bit table and the printable
// substitutes of the control cells.
#include "term/charset_map.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "host/cp437.h"

namespace {

// The classes of the 7-bit table, told by each glyph's Unicode character
// rather than by its byte, and what the class allows.
struct GlyphClass {
    const char* name;
    bool (*member)(char32_t);
    const char* allowed;  // nullptr: checked otherwise
};

bool is_box(char32_t cp) { return cp >= 0x2500 && cp <= 0x257F; }
bool is_horizontal_box(char32_t cp) { return cp == 0x2500 || cp == 0x2550; }  // ─ ═
bool is_vertical_box(char32_t cp) { return cp == 0x2502 || cp == 0x2551; }    // │ ║
bool is_block_or_shade(char32_t cp) { return cp >= 0x2580 && cp <= 0x259F; }
bool is_dot(char32_t cp) {
    return cp == 0x2022 || cp == 0x25D8 || cp == 0x2219 || cp == 0x00B7 || cp == 0x25A0;  // • ◘ ∙ · ■
}
bool is_pointer(char32_t cp) {
    return cp == 0x2190 || cp == 0x2191 || cp == 0x2192 || cp == 0x2193 ||  // ← ↑ → ↓
           cp == 0x25B2 || cp == 0x25BA || cp == 0x25BC || cp == 0x25C4;    // ▲ ► ▼ ◄
}
bool is_latin_letter(char32_t cp) {
    return (cp >= 0x00C0 && cp <= 0x00FF && cp != 0x00D7 && cp != 0x00F7) || cp == 0x0192;
}

const GlyphClass kClasses[] = {
    {"box drawing", is_box, "+-|"},
    {"horizontal line", is_horizontal_box, "-"},
    {"vertical line", is_vertical_box, "|"},
    {"block or shade", is_block_or_shade, "#"},
    {"dot, bullet or small square", is_dot, "."},
    {"arrow or triangle", is_pointer, "<>^v"},
    {"accented letter", is_latin_letter, nullptr},
};

// Where the arrow or triangle points.
char pointing(char32_t cp) {
    switch (cp) {
        case 0x2190: case 0x25C4: return '<';
        case 0x2192: case 0x25BA: return '>';
        case 0x2191: case 0x25B2: return '^';
        default: return 'v';
    }
}

}  // namespace

TEST(CharsetMap, SevenBitTableByClass) {
    int members = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = uint8_t(b);
        const char ch = ascii7_for_cp437(byte);
        const char32_t cp = cp437_to_unicode(byte);
        ASSERT_TRUE(ch >= 32 && ch < 127) << "byte " << b;
        if (b >= 32 && b < 127) {
            EXPECT_EQ(ch, char(b)) << "ASCII stays, byte " << b;
        }
        for (const GlyphClass& cls : kClasses) {
            if (!cls.member(cp)) continue;
            ++members;
            EXPECT_NE(ch, '?') << cls.name << ", byte " << b;
            if (cls.allowed != nullptr) {
                EXPECT_NE(std::string(cls.allowed).find(ch), std::string::npos)
                    << cls.name << ", byte " << b << " gives '" << ch << "'";
            }
        }
        if (is_pointer(cp)) {
            EXPECT_EQ(ch, pointing(cp)) << "byte " << b;
        }
        if (is_latin_letter(cp)) {
            // The plain letter, in the same case.
            bool upper = cp < 0x00DF;
            EXPECT_TRUE(upper ? std::isupper(uint8_t(ch)) : std::islower(uint8_t(ch))) << "byte " << b << " gives '" << ch << "'";
        }
        // Box drawing other than the plain lines is a corner, a tee or a
        // crossing.
        if (is_box(cp) && !is_horizontal_box(cp) && !is_vertical_box(cp)) {
            EXPECT_EQ(ch, '+') << "byte " << b;
        }
    }
    // Code page 437 has 40 box glyphs (2 horizontal and 2 vertical lines
    // among them, counted again), 8 blocks and shades, 5 dots, 8 arrows and
    // triangles and 35 Latin letters past ASCII: the classes found them all.
    EXPECT_EQ(members, 40 + 2 + 2 + 8 + 5 + 8 + 35);
    EXPECT_EQ(ascii7_for_cp437(0), ' ') << "byte 0 is a blank";
    EXPECT_EQ(ascii7_for_cp437(0xFF), ' ') << "the no-break space";
}

TEST(CharsetMap, GlyphsPerCharset) {
    std::string out;
    append_glyph(out, 0x01, Charset::Utf8);
    EXPECT_EQ(out, "\xe2\x98\xba");  // the smiley
    out.clear();
    append_glyph(out, 0x1B, Charset::Utf8);
    EXPECT_EQ(out, "\xe2\x86\x90");  // ESC's cell is the left arrow
    out.clear();
    append_glyph(out, 0x1B, Charset::Cp437);
    EXPECT_EQ(out, "\x11");
    out.clear();
    append_glyph(out, 0xC4, Charset::Ascii7);
    EXPECT_EQ(out, "-");
}
