// The main screen: the form over the background, the switch values, the
// footer frames and the box frames.
#include "editor/main_screen.h"

#include <gtest/gtest.h>

#include "editor/edit_line.h"
#include "editor/editor_state.h"
#include "editor/plugin_run.h"
#include "host/plugin_entry.h"
#include "tests/editor/editor_session.h"

namespace {

// A host ready for drawing without a run: fixture records, fresh state.
struct DrawHost {
    TestHost host;
    // The records are filled before the host is installed. The plug-in state is shared by the
    // whole process, so it is reset here; otherwise a speed_base or a footer position set by one
    // test would reach the next. Date order 0 shows the second stored date byte first.
    explicit DrawHost(uint16_t date_order = 0) {
        host.fixture_user();
        host.fixture_config();
        host.config.set_date_order(date_order);
        host.install();
        reset_plugin_state();
    }
};

}  // namespace

TEST(MainScreen, GoldenOverAnEmptyBackground) {
    EditorSession s;
    EXPECT_EQ(s.run(), 0);
    EXPECT_TRUE(s.host.ended_by_script());
    // The form as the fixture user sees it right after start-up, over an
    // empty background, waiting in the main list on Alias with footer frame 1.
    EXPECT_GOLDEN(s.host, "main_screen");
    ASSERT_EQ(s.host.menu_calls.size(), 1u);
    EXPECT_EQ(s.host.menu_calls[0], (std::pair<int, std::string>{5, "PELORAND"}));
}

// The flags are sampled inside the menu callback, the moment the host shows the background. With
// 0x000E the callback must see 0x000A and the record must hold 0x000E again afterwards. With
// 0x000A the bit was off before, so a restore that simply set it would be caught.
TEST(MainScreen, PauseModeIsOffOnlyWhileTheBackgroundIsShown) {
    for (uint32_t flags : {0x000Au, 0x000Eu, 0xFFFF000Eu, 0xFFFFFFFFu, 0xFFFFFFFBu}) {
        DrawHost d;
        d.host.user.set_user_flags(flags);
        // Zero matches none of the expected values, so the test also fails if the callback is not
        // reached.
        uint32_t during = 0;
        d.host.on_menu = [&](int, const std::string&) { during = d.host.user.user_flags(); };
        draw_main_screen();
        EXPECT_EQ(during, flags & ~0x4u) << std::hex << flags;
        EXPECT_EQ(d.host.user.user_flags(), flags) << std::hex << flags;
    }
}

// Each switch is drawn with its bit clear and with its bit set, which ties a screen row to one bit
// of the user flags.
TEST(MainScreen, EachSwitchShowsItsBit) {
    struct Row {
        int row;
        uint32_t bit;
        // True where a set bit means No. Only row 10, IBM Graphics, works that way.
        bool inverted;
    } rows[] = {{6, 0x2, false},   {7, 0x4, false},     {8, 0x8, false},
                {9, 0x10, false},  {10, 0x20, true},    {11, 0x40, false},
                {12, 0x800, false}, {13, 0x2000, false}, {14, 0x4000, false}};
    for (const Row& r : rows) {
        for (bool set : {false, true}) {
            DrawHost d;
            // Other bits are set around the tested one, so a display that looked at the whole word
            // or at a neighbour would fail. Bit 0x2 joins them except when it is the tested bit:
            // row 7 gets 0xA5A50002 as background, row 6 only 0xA5A50000.
            uint32_t others = 0xA5A50000u | (0x2u & ~r.bit);
            d.host.user.set_user_flags(set ? others | r.bit : others);
            draw_main_screen();
            // The two conditions cancel out for the inverted switch: on row 10 a set bit gives
            // true != true, hence No. The blank behind "No" belongs to the value, as both words
            // fill three columns.
            const char* shown = (set != r.inverted) ? "Yes" : "No ";
            // String offsets count from 0 and screen columns from 1, so offset 69 is column 70,
            // the cell whose colour is checked next.
            EXPECT_EQ(d.host.row_text(r.row).substr(69, 3), shown)
                << "row " << r.row << " bit " << std::hex << r.bit << " set " << set;
            EXPECT_EQ(d.host.screen.cell(70, r.row).attr, 27) << "row " << r.row;
        }
    }
}

TEST(MainScreen, AYesTurnedNoLeavesNoStrayS) {
    DrawHost d;
    // All the shown bits are set except the inverted 0x20, which makes all nine switches read Yes.
    d.host.user.set_user_flags(0x7FFF & ~0x20u);
    draw_main_screen();
    for (int row = 6; row <= 14; ++row) EXPECT_EQ(d.host.row_text(row).substr(69, 3), "Yes");
    d.host.user.set_user_flags(0x2 | 0x20);  // all No but Ansi Mode
    d.host.trace.clear();
    // Only the values are printed again, on top of the old ones and without a new background. A
    // bare "No" over "Yes" would leave "Nos".
    show_switches();
    // The trace was cleared just before, so its first entry is the first thing show_switches does:
    // it selects its own colour and does not rely on the one left by earlier output.
    EXPECT_EQ(d.host.trace.front(), "color 27");
    EXPECT_EQ(d.host.row_text(6).substr(69, 4), "Yes ");
    for (int row = 7; row <= 14; ++row) {
        EXPECT_EQ(d.host.row_text(row).substr(69, 4), "No  ") << "row " << row;
    }
}

// Order 0 prints the second stored byte first, and the nonzero orders 1, 2 and 7 print the bytes
// as stored. So 5, 3, 71 reads 03.05.71 or 05.03.71. The numbers are not checked for range: 13 and
// 0 are printed as they are, padded to two digits, and 255 takes three.
TEST(MainScreen, BirthDateInBothOrders) {
    struct Case {
        uint16_t order;
        RecordDate date;
        const char* shown;
    } cases[] = {{0, {5, 3, 71}, "03.05.71"}, {1, {5, 3, 71}, "05.03.71"},
                 {7, {5, 3, 71}, "05.03.71"}, {0, {0, 13, 0}, "13.00.00"},
                 {0, {31, 2, 99}, "02.31.99"}, {2, {255, 255, 255}, "255.255.255"}};
    for (const Case& c : cases) {
        DrawHost d(c.order);
        d.host.user.set_birth_date(c.date);
        draw_main_screen();
        std::string shown = c.shown;
        // The compared length follows the expected text, 8 characters for most dates and 11 for
        // 255.255.255.
        EXPECT_EQ(d.host.row_text(14).substr(23, shown.size()), shown) << "order " << c.order;
        EXPECT_EQ(d.host.screen.cell(24, 14).attr, 27);
    }
}

// User text may contain percent signs, carets, tildes and at signs, and each must reach the screen
// as itself. If a value were used as a printf format, %s and %n would ask for arguments that do
// not exist.
TEST(MainScreen, ValuesArePrintedAsStored) {
    DrawHost d;
    d.host.user.city().assign("50%off@31@ ^DATE^ %s~1~");
    d.host.user.handle().assign("A handle of thirty-five characters!");
    d.host.user.voice_phone().assign("%n%n%n");
    draw_main_screen();
    EXPECT_EQ(d.host.row_text(6).substr(21, 23), "50%off@31@ ^DATE^ %s~1~");
    EXPECT_EQ(d.host.row_text(4).substr(21, 35), "A handle of thirty-five characters!");
    EXPECT_EQ(d.host.row_text(10).substr(21, 6), "%n%n%n");
    // The password field shows a fixed text and two blanks, 13 columns in all, instead of the
    // stored value.
    EXPECT_EQ(d.host.row_text(16).substr(21, 13), "<not shown>  ");
}

TEST(MainScreen, FramesCoverTheirRows) {
    struct Case {
        FrameScheme scheme;
        uint8_t inner;
        int light, dark;
    } cases[] = {{FRAME_CYAN, 5, 63, 48}, {FRAME_CYAN, 8, 63, 48}, {FRAME_BLUE, 10, 31, 16}};
    for (const Case& c : cases) {
        // A bare host is enough for a frame. Its screen starts as blanks in colour 7, which makes
        // each cell the frame touches stand out.
        TestHost host;
        draw_frame(c.scheme, c.inner);
        // The top border is on row 6 and the inner rows start at 7, so 5 inner rows end at row 11
        // and the lower border is on row 12.
        int bottom = 7 + c.inner;
        std::string what = "scheme " + std::to_string(c.scheme) + " rows " + std::to_string(c.inner);
        for (int row = 1; row <= 25; ++row) {
            std::string text = host.row_text(row);
            if (row < 6 || row > bottom) {
                EXPECT_EQ(text, std::string(80, ' ')) << what << " row " << row;
                EXPECT_EQ(host.attr_runs(row), "7*80") << what << " row " << row;
                continue;
            }
            std::string inside = row == 6 ? "┌" + std::string() : row == bottom ? "└" : "│";
            std::string middle;
            for (int i = 0; i < 49; ++i) middle += (row == 6 || row == bottom) ? "─" : " ";
            std::string right = row == 6 ? "┐" : row == bottom ? "┘" : "│";
            // 14 blanks, the left border, 49 inner columns, the right border and 15 blanks add up
            // to the 80 columns of a row.
            EXPECT_EQ(text, std::string(14, ' ') + inside + middle + right + std::string(15, ' '))
                << what << " row " << row;
            std::string light = std::to_string(c.light), dark = std::to_string(c.dark);
            // The left column and the top row are light and the right column is dark. The lower
            // border is dark except for its left corner, so the lengths swap from 50 and 1 to 1
            // and 50.
            std::string runs = row == bottom ? light + "*1 " + dark + "*50"
                                             : light + "*50 " + dark + "*1";
            EXPECT_EQ(host.attr_runs(row), "7*14 " + runs + " 7*15") << what << " row " << row;
        }
    }
}

TEST(MainScreen, FooterFramesFollowTheMeasuredSpeed) {
    DrawHost d;
    // The sum is kept in 32 bits: 30000 gives 45000 polls and 220000 gives 235000, while the
    // largest value wraps round to 14999.
    for (uint32_t speed : {30000u, 220000u, 0xFFFFFFFFu}) {
        speed_base = speed;
        // The animation is set to the third frame with 77 polls left, so that a fill that
        // restarted it would be noticed.
        editor_idle.state = {1, 2, 77, 0};
        fill_footer();
        EXPECT_STREQ(editor_idle.frames[0].text, FOOTER_CREDIT);
        EXPECT_STREQ(editor_idle.frames[1].text, FOOTER_KEYS);
        EXPECT_STREQ(editor_idle.frames[2].text, FOOTER_BLANK);
        EXPECT_EQ(editor_idle.frames[0].duration, uint32_t(speed + 15000)) << speed;
        EXPECT_EQ(editor_idle.frames[1].duration, uint32_t(speed + 15000)) << speed;
        // The blank frame has no duration of its own at any speed, so the footer leaves it almost
        // at once.
        EXPECT_EQ(editor_idle.frames[2].duration, 0u);
        // Filling again leaves the animation where it was.
        EXPECT_EQ(editor_idle.state.frame_index, 2);
        EXPECT_EQ(editor_idle.state.polls_left, 77u);
        EXPECT_EQ(editor_idle.control.frame_count, 3);
        EXPECT_EQ(editor_idle.control.play_once, 0);
    }
}

// The animation goes on from one wait to the next, since its state lives outside wait_key. Each
// step adds its empty polls to it and then looks at the row.
TEST(MainScreen, FooterTurnsThroughItsFramesWhileTheEditorWaits) {
    DrawHost d;
    speed_base = 0;  // 15000 polls a frame
    fill_footer();
    struct Step {
        int polls;  // empty polls before the key that ends the wait
        const char* row22;
    } steps[] = {
        {1, " Pelorand V1.01  (c) 2025-2026 by the Pelorand Team         "},
        {15002, "    <ESC> Quit Pelorand   <I> Info page   <?> Short HELP    "},
        {15002, "                                                            "},
        {2, " Pelorand V1.01  (c) 2025-2026 by the Pelorand Team         "},
    };
    // The first two frames last 15000 polls, so 15002 polls carry the footer past either one. The
    // blank frame has duration 0, and 2 polls are enough to come round to the first frame.
    for (const Step& s : steps) {
        d.host.key('x', s.polls);
        wait_key();
        EXPECT_EQ(d.host.row_text(22).substr(9, 60), s.row22) << s.polls;
        EXPECT_EQ(d.host.row_text(22).substr(0, 9), std::string(9, ' '));
    }
    EXPECT_EQ(d.host.attr_runs(22), "7*9 31*60 7*11");
}

TEST(MainScreen, TheFormIsDrawnOverTheHostsBackground) {
    DrawHost d;
    d.host.on_menu = [&](int function, const std::string&) {
        // Only the call with function 5 paints, so the shading stands for the background the host
        // draws before the form.
        if (function != 5) return;
        // 0x17 is 23 in decimal, the number that stands for untouched cells in the colour runs
        // below.
        d.host.screen.set_color(0x17);
        for (int row = 1; row <= 25; ++row) {
            d.host.screen.gotoxy(1, row);
            for (int col = 1; col <= 80; ++col) d.host.screen.put(0xB0);  // light shade
        }
    };
    draw_main_screen();
    EXPECT_EQ(d.host.screen.cell(1, 2).ch, 0xB0);
    EXPECT_EQ(d.host.screen.cell(1, 2).attr, 0x17);
    EXPECT_EQ(d.host.screen.cell(80, 1).ch, 0xB0);  // the title takes 79 columns
    EXPECT_EQ(d.host.row_text(1).substr(0, 79), TITLE_LINE);
    // Only the values change colour: "Bergen" in columns 22 to 27 and "Yes" in 70 to 72. Columns 7
    // to 18 stay at 23, because the label bars in colour 112 are not painted by draw_main_screen.
    EXPECT_EQ(d.host.attr_runs(6), "23*21 27*6 23*42 27*3 23*8");
    // The raw bytes are used here because row_text turns a shade character into several bytes,
    // which would shift the offsets. Columns 19 to 21, between label and value, must still show
    // the background.
    EXPECT_EQ(d.host.screen.row_bytes(6).substr(18, 3), "\xB0\xB0\xB0");
}
