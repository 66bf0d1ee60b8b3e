// The board font carries every glyph the board sends and no other: its
// list of code points (lines/web/font/board-glyphs.txt, made with the font
// by lines/web/make_board_font.py) is code page 437 as the web's UTF-8
// shows it.  Whether the font itself is the one the script makes from
// Debian's Unifont is the test web.board_font_current's.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "host/cp437.h"

namespace {

TEST(BoardFont, GlyphsAreWhatTheBoardSends) {
    std::ifstream in(std::string(PELORAND_SOURCE_DIR) + "/lines/web/font/board-glyphs.txt");
    ASSERT_TRUE(in) << "no board-glyphs.txt";
    std::set<char32_t> listed;
    std::string line;
    while (std::getline(in, line)) listed.insert(char32_t(std::stoul(line, nullptr, 16)));
    std::set<char32_t> sent;
    // Byte 0 is no glyph the board sends.
    for (int byte = 1; byte < 256; ++byte) sent.insert(cp437_to_unicode(uint8_t(byte)));
    EXPECT_EQ(listed, sent) << "run lines/web/make_board_font.py";
    EXPECT_EQ(listed.size(), 255u);
    EXPECT_EQ(listed.count(U'\u2554'), 1u);  // a double box corner
}

}  // namespace
