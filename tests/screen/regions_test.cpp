// Saved screen rectangles: the checks, the cell layout, and what a restore
// sends to the host.
#include "screen/regions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_entry.h"
#include "tests/support/test_host.h"

namespace {

// A screen where every cell differs from its neighbours in character and
// colour, so that a cell put back in the wrong place shows.
void paint_pattern(TestHost& host) {
    // The character is 33 + (c + r * 80) % 200, so it stays within 33 to 232 and is neither a
    // blank nor a NUL. Cell 5,7 gets 33 + 565 % 200 = 198 in colour 35 + 21 = 56, and the cell to
    // its right 199 in colour 63.
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            host.screen.set_color(uint8_t((c * 7 + r * 3) & 0xFF));
            host.screen.gotoxy(c, r);
            host.screen.put(uint8_t(33 + (c + r * 80) % 200));
        }
    }
    host.screen.gotoxy(1, 1);
    host.screen.set_color(7);
}

// free only suits memory from the malloc family, so the default allocator behind alloc_region has
// to hand out such memory.
struct Freed {
    void operator()(RegionBuffer* b) const { std::free(b); }
};
using BufferPtr = std::unique_ptr<RegionBuffer, Freed>;

// The trace line of host_print for one character, quoted as the test host
// quotes it.
std::string printed(uint8_t ch) {
    // The longest result, print "\x81", takes 12 characters and the closing NUL, so 16 bytes are
    // enough.
    char text[16];
    if (ch >= 32 && ch < 127 && ch != '"' && ch != '\\') {
        std::snprintf(text, sizeof text, "print \"%c\"", ch);
    } else if (ch == '"' || ch == '\\') {
        std::snprintf(text, sizeof text, "print \"\\%c\"", ch);
    } else {
        std::snprintf(text, sizeof text, "print \"\\x%02X\"", ch);
    }
    return text;
}

// A null argument makes alloc_region allocate the buffer itself. That can fail, hence the null
// check in the tests before the buffer is used.
BufferPtr fresh_buffer() { return BufferPtr(alloc_region(nullptr)); }

// save_region that may leave the run; true when it did.
bool save_leaves(RegionBuffer* b, int x1, int y1, int x2, int y2) {
    // A rejected rectangle arrives here as a PluginLeave exception. The casts cut coordinates to 8
    // bits, so a test value above 255 would wrap into another one.
    try {
        save_region(b, uint8_t(x1), uint8_t(y1), uint8_t(x2), uint8_t(y2));
    } catch (const PluginLeave&) {
        return true;
    }
    return false;
}

}  // namespace

TEST(Regions, OneCellIsSavedAndPutBackAlone) {
    TestHost host;
    paint_pattern(host);
    const ScreenCell before = host.screen.cell(5, 7);
    const ScreenCell neighbour = host.screen.cell(6, 7);
    auto b = fresh_buffer();
    ASSERT_NE(b, nullptr);
    save_region(b.get(), 5, 7, 5, 7);
    // Cells are stored column by column, 25 to a column: index (x - 1) * 25 + (y - 1), here 4 * 25
    // + 6 = 106.
    EXPECT_EQ(b->chars[4 * 25 + 6], before.ch);
    EXPECT_EQ(b->attrs[4 * 25 + 6], before.attr);
    EXPECT_EQ(host.screen.cursor_column(), 5);
    EXPECT_EQ(host.screen.cursor_row(), 7);

    // Clearing in 0x1F gives the neighbour a colour other than its painted 63, so a restore that
    // wrote too many cells would show.
    host.screen.set_color(0x1F);
    host.screen.clear();
    host.trace.clear();
    restore_region(b.get());
    const std::vector<std::string> expected = {
        "color " + std::to_string(before.attr), "gotoxy 5,7",
        printed(before.ch)};
    EXPECT_EQ(host.trace, expected);
    EXPECT_EQ(host.screen.cell(5, 7), before);
    EXPECT_NE(host.screen.cell(6, 7), neighbour);
    EXPECT_EQ(host.screen.cell(6, 7).attr, 0x1F);
}

TEST(Regions, TheWholeScreenFitsAndComesBackCellForCell) {
    TestHost host;
    paint_pattern(host);
    // A copy is needed because the clear further down wipes the host's own screen.
    LocalScreen original = host.screen;
    auto b = fresh_buffer();
    ASSERT_NE(b, nullptr);
    save_region(b.get(), 1, 1, 80, 25);
    EXPECT_EQ(host.screen.cursor_column(), 80);
    EXPECT_EQ(host.screen.cursor_row(), 25);
    for (int c = 1; c <= 80; ++c) {
        for (int r = 1; r <= 25; ++r) {
            int i = (c - 1) * 25 + (r - 1);
            ASSERT_EQ(b->chars[i], original.cell(c, r).ch) << "cell " << c << "," << r;
            ASSERT_EQ(b->attrs[i], original.cell(c, r).attr) << "cell " << c << "," << r;
        }
    }
    EXPECT_EQ(b->x1, 1);
    EXPECT_EQ(b->y1, 1);
    EXPECT_EQ(b->x2, 80);
    EXPECT_EQ(b->y2, 25);

    host.screen.clear();
    host.trace.clear();
    restore_region(b.get());
    // 2000 cells at three calls each: colour, position, character.
    EXPECT_EQ(host.trace.size(), 6000u);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            ASSERT_EQ(host.screen.cell(c, r), original.cell(c, r)) << "cell " << c << "," << r;
        }
    }
}

TEST(Regions, ABoxOf51By12IsPutBackRowByRowIn1836Calls) {
    TestHost host;
    paint_pattern(host);
    auto b = fresh_buffer();
    ASSERT_NE(b, nullptr);
    save_region(b.get(), 15, 6, 65, 17);
    host.trace.clear();
    restore_region(b.get());
    // 65 - 15 + 1 = 51 columns by 17 - 6 + 1 = 12 rows make 612 cells, at three calls each.
    ASSERT_EQ(host.trace.size(), 1836u);
    for (size_t k = 0; k < 612; ++k) {
        // The restore runs along the rows although the buffer is stored by columns: cell 50 is
        // 65,6 and cell 51 is 15,7.
        int c = 15 + int(k % 51), r = 6 + int(k / 51);
        const ScreenCell& cell = host.screen.cell(c, r);
        ASSERT_EQ(host.trace[3 * k], "color " + std::to_string(cell.attr)) << "cell " << k;
        ASSERT_EQ(host.trace[3 * k + 1], "gotoxy " + std::to_string(c) + "," + std::to_string(r))
            << "cell " << k;
        ASSERT_EQ(host.trace[3 * k + 2], printed(cell.ch))
            << "cell " << k;
    }
    // Printing the last character moves the cursor one past column 65. A restore puts back neither
    // the earlier cursor nor the earlier colour.
    EXPECT_EQ(host.screen.cursor_column(), 66);
    EXPECT_EQ(host.screen.cursor_row(), 17);
    EXPECT_EQ(host.screen.color(), host.screen.cell(65, 17).attr);
}

TEST(Regions, RestoringTwicePrintsTheSameCellsTwice) {
    TestHost host;
    paint_pattern(host);
    auto b = fresh_buffer();
    ASSERT_NE(b, nullptr);
    save_region(b.get(), 30, 20, 33, 22);
    host.trace.clear();
    restore_region(b.get());
    std::vector<std::string> first = host.trace;
    host.trace.clear();
    restore_region(b.get());
    // 4 columns by 3 rows at three calls each. The buffer is unchanged by a restore, so it can be
    // used again.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(host.trace, first);
}

TEST(Regions, ANulCellGoesOutAsANulCharacter) {
    TestHost host;
    auto b = fresh_buffer();
    ASSERT_NE(b, nullptr);
    host.screen.gotoxy(2, 2);
    host.screen.put(0);
    save_region(b.get(), 2, 2, 2, 2);
    host.trace.clear();
    restore_region(b.get());
    ASSERT_EQ(host.trace.size(), 3u);
    // Passed on as an ordinary C string, a NUL would be an empty text. The trace has to show one
    // real byte.
    EXPECT_EQ(host.trace[2], "print \"\\x00\"");
}

TEST(Regions, BadRectanglesEndTheRunWithTheFirstFailingCoordinate) {
    struct Case {
        int x1, y1, x2, y2;
        const char* name;
    };
    // The checks go x1, x2, y1, y2 and stop at the first failure: 10,26,9,30 is wrong in x2 and y1
    // as well as y2, but the message names x2. The second corner may equal the first but not lie
    // before it.
    const Case table[] = {
        {0, 1, 10, 10, "x1"},  {81, 1, 81, 10, "x1"}, {0, 30, 10, 10, "x1"},
        {10, 1, 9, 10, "x2"},  {10, 1, 81, 10, "x2"}, {10, 1, 0, 10, "x2"},
        {10, 0, 10, 10, "y1"}, {10, 26, 10, 26, "y1"}, {10, 26, 9, 30, "x2"},
        {10, 5, 10, 4, "y2"},  {10, 5, 10, 26, "y2"}, {1, 1, 80, 0, "y2"},
    };
    for (const Case& c : table) {
        TestHost host;
        auto b = fresh_buffer();
        ASSERT_NE(b, nullptr);
        // 99 is no valid column, so finding it afterwards shows that the checks come before the
        // first write.
        b->x1 = 99;
        EXPECT_TRUE(save_leaves(b.get(), c.x1, c.y1, c.x2, c.y2))
            << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
        const std::vector<std::string> expected = {
            std::string("print \"") + c.name + " \\x81ng\\x81ltiger Wert !\"", "before_exit"};
        EXPECT_EQ(host.trace, expected) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
        EXPECT_EQ(b->x1, 99) << "the buffer is not touched";
    }
}

TEST(Regions, TheMessageIsTheGermanTextOnTheScreen) {
    TestHost host;
    auto b = fresh_buffer();
    ASSERT_NE(b, nullptr);
    host.screen.gotoxy(1, 3);
    EXPECT_TRUE(save_leaves(b.get(), 1, 5, 1, 4));
    EXPECT_EQ(host.row_text(3).rfind("y2 üngültiger Wert ! ", 0), 0u) << host.row_text(3);
    EXPECT_EQ(host.screen.cursor_row(), 3) << "no line break";
    EXPECT_EQ(host.before_exit_calls, 1);
}

TEST(Regions, AllocationClearsTheCellsAndReportsFailure) {
    TestHost host;
    // Static, so that the lambda can set it without a capture.
    static size_t asked = 0;
    set_region_allocator([](size_t size) -> void* {
        asked = size;
        return nullptr;
    });
    EXPECT_EQ(alloc_region(nullptr), nullptr);
    // 2000 characters, 2000 attributes and the four coordinate bytes.
    EXPECT_EQ(asked, 4004u);
    // The allocator outlives the test. Left in place, the failing one would make fresh_buffer
    // return null in later tests.
    set_region_allocator(nullptr);

    RegionBuffer own;
    // The fill value tells cleared bytes from untouched ones: the cells must become 0, while the
    // coordinates keep 0xAB.
    std::memset(&own, 0xAB, sizeof own);
    EXPECT_EQ(alloc_region(&own), &own);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(own.chars[i], 0) << i;
        ASSERT_EQ(own.attrs[i], 0) << i;
    }
    EXPECT_EQ(own.x1, 0xAB);
    EXPECT_EQ(own.y2, 0xAB);
    EXPECT_TRUE(host.trace.empty());
}

TEST(Regions, ARestoreOfABufferThatWasNeverSavedPrintsNothing) {
    TestHost host;
    RegionBuffer own;
    // Each coordinate becomes 238, far off the screen. With equal corners a plain loop would still
    // print one cell, so the restore has to check the range first.
    std::memset(&own, 0xEE, sizeof own);
    restore_region(&own);
    EXPECT_TRUE(host.trace.empty());
}

TEST(Regions, CellReadsPlaceTheCursorOnTheCell) {
    TestHost host;
    host.screen.set_color(0x4E);
    host.screen.gotoxy(12, 9);
    host.screen.put('Q');
    // The cursor is moved away first, so that a read which didn't place it would return the wrong
    // cell.
    host.screen.gotoxy(1, 1);
    EXPECT_EQ(read_screen_char(12, 9), 'Q');
    EXPECT_EQ(host.screen.cursor_column(), 12);
    EXPECT_EQ(host.screen.cursor_row(), 9);
    host.screen.gotoxy(1, 1);
    EXPECT_EQ(read_screen_attr(12, 9), 0x4E);
    EXPECT_EQ(host.screen.cursor_column(), 12);
    EXPECT_EQ(read_screen_char(80, 25), ' ');
}
