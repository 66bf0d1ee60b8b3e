// Colour texts: numbers, German and English names, spaces, blink.
#include <gtest/gtest.h>

#include <string>

#include "screen/colors.h"

namespace {

struct ColorCase {
    std::string text;
    int attribute;
};

const ColorCase COLOR_CASES[] = {
    // Numbers are the attribute itself; what follows a number is ignored.
    {"48", 48},
    {" 112", 112},
    {"300", 44},
    {"12-BLAU", 12},
    {"-1", 255},
    {"4294967344", 48},  // wraps like a 32-bit long: low byte 48
    {"0", 0},
    {"", 0},
    // Names in either language and any case.
    {"WEISS-BLAU", 31},
    {"white-blue", 31},
    {"Weiss-Blue", 31},
    {"GELB-BLAU-BLINK", 158},
    {"yellow-blue-blink", 158},
    {"HELL ROT", 12},
    {" L I G H T C Y A N - R E D ", 75},
    {"BLACK-LIGHTGRAY", 112},
    {"SCHWARZ-HELLGRAU", 112},
    {"WHITE-HELLBLAU", 15},  // a bright background is no match
    {"-BLAU", 16},
    {"PURPLE", 0},
    {"0-BLUE", 16},  // a zero number goes on to the names
    // A part matches when it begins with a name.
    {"BLAUGRUEN", 1},
    {"RED-BLUE-BLINKEN", 128 + 16 + 4},
    {"RED--BLINK", 132},
    {"RED-BLUE-X-BLINK", 20},  // the third part must begin with BLINK
    {"RED-BLUE-BLINK-GREEN", 148},
    {"BLINK", 0},  // a blink word as foreground is no colour
    {"HELLGRUEN-TUERKIS", 58},
    {"DARKGRAY-MAGENTA", 88},
    {"DUNKELGRAU-VIOLETT", 88},
    {"BROWN-BRAUN", 102},
    {"lightmagenta-black-blink", 141},
    {"HELLVIOLETT", 13},
    {"HELLTUERKIS", 11},
    {"GRUEN-ROT", 66},
    {"GREEN-CYAN", 50},
    {"BLU", 0},
};

TEST(ParseColor, Table) {
    for (const ColorCase& c : COLOR_CASES) {
        EXPECT_EQ(parse_color(c.text.c_str()), c.attribute) << "text \"" << c.text << "\"";
    }
}

// Every row of the name table as foreground, and rows 0-7 as background,
// in both languages.
TEST(ParseColor, EveryNameInBothLanguages) {
    const char* german[] = {"SCHWARZ", "BLAU", "GRUEN", "TUERKIS", "ROT", "VIOLETT",
                            "BRAUN", "HELLGRAU", "DUNKELGRAU", "HELLBLAU", "HELLGRUEN",
                            "HELLTUERKIS", "HELLROT", "HELLVIOLETT", "GELB", "WEISS"};
    const char* english[] = {"BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
                             "BROWN", "LIGHTGRAY", "DARKGRAY", "LIGHTBLUE", "LIGHTGREEN",
                             "LIGHTCYAN", "LIGHTRED", "LIGHTMAGENTA", "YELLOW", "WHITE"};
    for (int fg = 0; fg < 16; ++fg) {
        for (int bg = 0; bg < 16; ++bg) {
            int expected = (bg < 8 ? bg : 0) * 16 + fg;
            std::string g = std::string(german[fg]) + "-" + german[bg];
            std::string e = std::string(english[fg]) + "-" + english[bg];
            EXPECT_EQ(parse_color(g.c_str()), expected) << g;
            EXPECT_EQ(parse_color(e.c_str()), expected) << e;
        }
    }
}

// A colour text longer than 255 bytes is read whole.
TEST(ParseColor, LongTextIsReadWhole) {
    std::string text = std::string(300, ' ') + "YELLOW-BLUE";
    EXPECT_EQ(parse_color(text.c_str()), 30);
}

}  // namespace
