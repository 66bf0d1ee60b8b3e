// The local screen's rules: pending wrap, scrolling, controls, clamping.
#include "term/local_screen.h"

#include <gtest/gtest.h>

#include <string>

TEST(LocalScreen, StartsBlankInColourSeven) {
    LocalScreen s;
    EXPECT_EQ(s.cursor_column(), 1);
    EXPECT_EQ(s.cursor_row(), 1);
    for (int r = 1; r <= 25; ++r) {
        // ASSERT stops at the first wrong cell; EXPECT could report up to 2000 failures, one for
        // each cell.
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(s.cell(c, r), (ScreenCell{' ', 7}));
    }
}

TEST(LocalScreen, PendingWrapAtColumnEighty) {
    LocalScreen s;
    s.gotoxy(79, 3);
    // 'a' fills column 79 and 'b' column 80. The cursor stays on 80 with the wrap only noted, so
    // it is the next character that opens row 4.
    s.write("ab", 2);
    EXPECT_EQ(s.cursor_column(), 80);
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_TRUE(s.wrap_pending());
    s.put('c');  // goes to column 1 of the next row
    EXPECT_EQ(s.cell(1, 4).ch, 'c');
    EXPECT_EQ(s.cursor_column(), 2);
    // A move cancels the wrap.
    s.gotoxy(80, 5);
    // 'd' leaves a wrap pending again. If gotoxy kept it, 'e' would land in column 1 of row 6, so
    // that cell is checked for a blank.
    s.put('d');
    s.gotoxy(10, 5);
    s.put('e');
    EXPECT_EQ(s.cell(10, 5).ch, 'e');
    EXPECT_EQ(s.cell(1, 6).ch, ' ');
}

TEST(LocalScreen, BottomRightNeverScrolls) {
    LocalScreen s;
    s.gotoxy(1, 1);
    s.put('T');
    s.gotoxy(80, 25);
    s.put('Z');
    EXPECT_EQ(s.cell(1, 1).ch, 'T');
    EXPECT_EQ(s.cell(80, 25).ch, 'Z');
    // The next character scrolls; the new row is blank in the current colour.
    s.set_color(0x1F);
    // The pending wrap finds no row below 25, so the rows move up: Z goes from row 25 to 24 and N
    // opens the fresh row.
    s.put('N');
    EXPECT_EQ(s.cell(80, 24).ch, 'Z');
    EXPECT_EQ(s.cell(1, 25), (ScreenCell{'N', 0x1F}));
    EXPECT_EQ(s.cell(2, 25), (ScreenCell{' ', 0x1F}));
}

TEST(LocalScreen, ControlBytes) {
    LocalScreen s;
    s.set_color(0x17);
    s.gotoxy(5, 5);
    s.write("ab\rc", 4);
    EXPECT_EQ(s.cell(1, 5).ch, 'c');
    // The cursor is on column 2 after 'c', so ending on column 1 shows that a line feed returns
    // the carriage as well.
    s.write("\n", 1);
    EXPECT_EQ(s.cursor_column(), 1);
    EXPECT_EQ(s.cursor_row(), 6);
    s.write("xy\bz", 4);  // backspace moves left without erasing
    EXPECT_EQ(s.row_bytes(6).substr(0, 2), "xz");
    s.write("\a", 1);
    EXPECT_EQ(s.cursor_column(), 3);
    // Every other control is a character: 15 is the sun glyph, 0 a cell too.
    const char bytes[] = {15, 0, 27};
    // The count is given because the array holds a 0, which would end a C string early.
    s.write(bytes, 3);
    EXPECT_EQ(s.cell(3, 6).ch, 15);
    EXPECT_EQ(s.cell(4, 6).ch, 0);
    EXPECT_EQ(s.cell(5, 6).ch, 27);
    s.write("\f", 1);
    EXPECT_EQ(s.cursor_column(), 1);
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_EQ(s.cell(40, 12), (ScreenCell{' ', 0x17}));
}

TEST(LocalScreen, LineFeedOnLastRowScrolls) {
    LocalScreen s;
    s.gotoxy(1, 2);
    s.put('2');
    s.gotoxy(3, 25);
    s.put('L');
    s.put('\n');
    EXPECT_EQ(s.cell(1, 1).ch, '2');
    EXPECT_EQ(s.cell(3, 24).ch, 'L');
    EXPECT_EQ(s.cursor_row(), 25);
}

TEST(LocalScreen, PositionsAreClamped) {
    struct Case {
        int col, row, want_col, want_row;
    } cases[] = {{0, 0, 1, 1},     {-5, 100, 1, 25}, {81, 26, 80, 25},
                 {1 << 30, 12, 80, 12}, {40, -7, 40, 1}};
    for (const Case& c : cases) {
        LocalScreen s;
        s.gotoxy(c.col, c.row);
        EXPECT_EQ(s.cursor_column(), c.want_col) << c.col << "," << c.row;
        EXPECT_EQ(s.cursor_row(), c.want_row) << c.col << "," << c.row;
    }
}

TEST(LocalScreen, ClearToEndOfLineKeepsCursor) {
    LocalScreen s;
    s.gotoxy(1, 3);
    s.write("abcdef", 6);
    s.gotoxy(3, 3);
    s.set_color(0x20);
    // The erase includes the cursor's own column: 'c' in column 3 goes, while column 2 keeps its
    // letter and its colour 7.
    s.clear_eol();
    EXPECT_EQ(s.cursor_column(), 3);
    EXPECT_EQ(s.row_bytes(3).substr(0, 4), "ab  ");
    EXPECT_EQ(s.cell(80, 3).attr, 0x20);
    EXPECT_EQ(s.cell(2, 3).attr, 7);
}

TEST(LocalScreen, DamageNamesChangedRows) {
    LocalScreen s;
    s.clear_damage();
    s.gotoxy(1, 4);
    EXPECT_EQ(s.damaged_rows(), 0u);  // moving the cursor changes no cell
    s.put('x');
    s.gotoxy(1, 9);
    s.clear_eol();
    // Row r is bit r - 1. Row 9 was already blank in colour 7, yet clear_eol marks it, so damage
    // follows the write and not a comparison of cells.
    EXPECT_EQ(s.damaged_rows(), (1u << 3) | (1u << 8));
}
