// The character sets on the wire: the 7-bit table and the printable
// substitutes of the control cells.
#include "term/charset_map.h"

#include <gtest/gtest.h>

#include <string>

TEST(CharsetMap, SevenBitTable) {
    struct Case {
        uint8_t byte;
        char want;
        const char* what;
    };
    const Case cases[] = {
        {'A', 'A', "ASCII stays"},       {'~', '~', "ASCII stays"},
        {0, ' ', "byte 0 is a blank"},   {0xFF, ' ', "no-break space"},
        {0xC4, '-', "single horizontal"}, {0xCD, '-', "double horizontal"},
        {0xB3, '|', "single vertical"},  {0xBA, '|', "double vertical"},
        {0xDA, '+', "corner"},           {0xC9, '+', "double corner"},
        {0xC5, '+', "cross"},            {0xB4, '+', "tee"},
        {0xB0, '#', "light shade"},      {0xDB, '#', "full block"},
        {0xDF, '#', "upper half"},       {0x81, 'u', "u umlaut"},
        {0x8E, 'A', "A umlaut"},         {0x99, 'O', "O umlaut"},
        {0xA4, 'n', "n tilde"},          {0x80, 'C', "C cedilla"},
        {0x01, '?', "smiley"},           {0x7F, '?', "house"},
        {0xE1, '?', "sharp s"},          {0x9C, '?', "pound"},
        {0xF8, '?', "degree"},
    };
    for (const Case& c : cases) EXPECT_EQ(ascii7_for_cp437(c.byte), c.want) << c.what;
    for (int b = 0; b < 256; ++b) {
        char ch = ascii7_for_cp437(uint8_t(b));
        EXPECT_TRUE(ch >= 32 && ch < 127) << b;
    }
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
