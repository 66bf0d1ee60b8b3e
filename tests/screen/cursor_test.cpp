// The block cursor: wherever it is drawn, the cursor ends on the block, so
// the next character overwrites it.
#include "screen/cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/markup.h"
#include "tests/support/test_host.h"

namespace {

struct BlockCase {
    const char* text;  // markup: a position, maybe a character, then "*X"
    int col, row;      // where the block goes, and "X" over it
};

// The last column is the case to watch: a character there does not move
// the cursor on, it only makes the next one wrap.
const BlockCase BLOCK_CASES[] = {
    {"%1,3%*X", 1, 3},
    {"%40,3%*X", 40, 3},
    {"%79,3%*X", 79, 3},
    {"%80,3%*X", 80, 3},
    {"%80,25%*X", 80, 25},
    {"%80,3%a*X", 1, 4},  // the block itself wraps to the next row
};

}  // namespace

TEST(BlockCursor, TheNextCharacterOverwritesTheBlock) {
    for (const BlockCase& c : BLOCK_CASES) {
        TestHost host;
        print_markup(c.text, 0);
        EXPECT_EQ(host.screen.cell(c.col, c.row).ch, 'X') << c.text;
        EXPECT_EQ(host.screen.cell(c.col, c.row).attr, 0x70) << c.text;
        if (c.col > 1) {
            EXPECT_NE(host.screen.cell(c.col - 1, c.row).ch, 'X')
                << c.text << ": the cell before the block is left alone";
        }
    }
}

TEST(BlockCursor, TheCursorStandsOnTheBlockInTheLastColumn) {
    TestHost host;
    host.screen.gotoxy(80, 7);
    host.trace.clear();
    draw_block_cursor();
    const std::vector<std::string> expected = {"color 112", "putc 219", "gotoxy 80,7"};
    EXPECT_EQ(host.trace, expected);
    EXPECT_EQ(host.screen.cell(80, 7).ch, 0xDB);
    EXPECT_EQ(host.screen.cursor_column(), 80);
    EXPECT_EQ(host.screen.cursor_row(), 7);
}
