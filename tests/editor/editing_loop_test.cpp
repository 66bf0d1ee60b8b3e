// The main list: moving the bar, the text entries, the switches, the
// special keys and the end of the run.
#include "editor/editing_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "screen/regions.h"
#include "tests/editor/editor_session.h"

namespace {

// Reads a text field from the record by its place and size, so that one loop can go through all
// the text entries. Checks of the screen are made separately.
std::string field_text(TestHost& host, uint16_t offset, uint16_t size) {
    return std::string(host.user.text_at(offset, size).view());
}

// Stands in for the region allocator and fails every request, so that a test can see what happens
// when a box gets no buffer.
void* no_memory(size_t) { return nullptr; }

}  // namespace

// In the left column, right leads from City across to Ansi Mode, and left leads back. Lower down
// in the right column, left and right step to the entry before or after, as from HotKeys. The
// space bar follows the list order instead: from Address it goes to Alias, while down goes to Ansi
// Mode. Keys without a meaning leave the bar where it is.
TEST(EditingLoop, TheBarMovesAsTheNeighboursSay) {
    struct Case {
        const char* keys;
        const char* lands_on;
    } cases[] = {
        {"", "Alias"},
        {"{up}", "Password"},
        {"{left}", "Password"},
        {"{right}", "City"},
        {"{up}{down}", "Alias"},
        {"{end}", "Address"},
        {"{end}{down}", "Ansi Mode"},
        {"{end}{down}{up}", "Address"},
        {"{end}{home}", "Alias"},
        {"{right}{right}{down}{down}{down}", "HotKeys"},
        {"{right}{right}{down}{down}{down}{right}", "IBM Graphics"},
        {"{right}{right}{down}{down}{down}{left}", "Clear Screen"},
        {"{end}{up}{up}", "Avatar"},
        {"{end}{up}{up}{left}", "Hidden"},
        {"{end}{up}{up}{right}", "Avatar/plus"},
        {"{down}{right}", "Ansi Mode"},
        {"{down}{right}{left}", "City"},
        {"{down}{down}{down}{down}{left}", "IBM Graphics"},
        {"{down}{down}{down}{down}{down}{down}{down}{right}", "Avatar/plus"},
        {"{up}{right}", "Address"},
        {"{end}{left}", "Password"},
        {"{up}{down}{down}", "City"},
        {" ", "City"},
        {"   ", "Country"},
        {"{end} ", "Alias"},
        {"xyz!", "Alias"},
    };
    for (const Case& c : cases) {
        EditorSession s;
        s.keys(c.keys);
        s.run();
        // Shows that the run was still waiting for keys at the end and that no key in the script
        // made it leave.
        EXPECT_TRUE(s.host.ended_by_script()) << c.keys;
        EXPECT_EQ(highlighted_labels(s), c.lands_on) << "keys " << c.keys;
    }
}

TEST(EditingLoop, TextEntriesAreEditedInPlace) {
    struct Entry {
        int item;
        uint16_t offset;
        uint16_t size;
        int row;
    } entries[] = {
        {1, UserRecord::HANDLE, 36, 4},       {2, UserRecord::CITY, 26, 6},
        {3, UserRecord::STATE, 26, 7},        {4, UserRecord::COUNTRY, 26, 8},
        {5, UserRecord::VOICE_PHONE, 16, 10}, {6, UserRecord::DATA_PHONE, 16, 11},
        {7, UserRecord::FAX_PHONE, 16, 12},
    };
    const std::string long_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef";
    for (const Entry& e : entries) {
        const std::string what = std::string(main_labels[e.item - 1].name);
        // The field sizes include the closing zero, so a 36-byte field takes 35 characters.
        const size_t max_len = e.size - 1u;
        {
            // A new value replaces the old one and is shown in colour 27.
            EditorSession s;
            std::string old = field_text(s.host, e.offset, e.size);
            // The "%s" must be stored and shown as plain characters, which would fail if the text
            // were ever used as a format string.
            s.keys(path_to(e.item) + "{enter}" + erase(old.size()) + "New%s{enter}");
            s.run();
            EXPECT_EQ(field_text(s.host, e.offset, e.size), "New%s") << what;
            // The sixth column checks that the rest of a longer old value is cleared behind the
            // new one.
            EXPECT_EQ(s.text(22, e.row, 6), "New%s ") << what;
            EXPECT_EQ(s.attr(22, e.row), 27) << what;
            EXPECT_EQ(highlighted_labels(s), what);
        }
        {
            // One character more than the field holds is refused.
            EditorSession s;
            std::string old = field_text(s.host, e.offset, e.size);
            // The text has 42 different characters and the longest piece needed is 36. For the
            // alias, the 36th character, "9", is the one that must be refused.
            s.keys(path_to(e.item) + "{enter}" + erase(old.size()) + long_text.substr(0, max_len + 1) +
                   "{enter}");
            s.run();
            EXPECT_EQ(field_text(s.host, e.offset, e.size), long_text.substr(0, max_len)) << what;
            EXPECT_EQ(s.text(22, e.row, int(max_len) + 1), long_text.substr(0, max_len) + " ")
                << what;
        }
        {
            // Esc keeps the stored value and shows it again.
            EditorSession s;
            std::string old = field_text(s.host, e.offset, e.size);
            // Two characters are replaced by "zz", so the entry differs from the stored value when
            // Esc is pressed. The record, the screen and the bar must all be as before.
            s.keys(path_to(e.item) + "{enter}{bs}{bs}zz{esc}");
            s.run();
            EXPECT_EQ(field_text(s.host, e.offset, e.size), old) << what;
            EXPECT_EQ(s.text(22, e.row, int(old.size())), old) << what;
            EXPECT_EQ(s.ch(22 + int(old.size()), e.row), ' ') << what;
            EXPECT_EQ(highlighted_labels(s), what);
        }
    }
}

TEST(EditingLoop, AFullFieldShowsItsWidthOnly) {
    EditorSession s;
    s.host.user.city().assign("Bergen");
    // The alias is emptied before the run, so the 35 letters fill the field without any
    // backspaces.
    s.host.user.handle().assign("");
    // The stored texts run on; the reprint shows at most the width.
    s.keys("{enter}" + std::string(35, 'h') + "{enter}");
    s.run();
    EXPECT_EQ(field_text(s.host, UserRecord::HANDLE, 36), std::string(35, 'h'));
    EXPECT_EQ(s.text(22, 4, 36), std::string(35, 'h') + " ");
}

TEST(EditingLoop, SwitchesFlipTheirBitOnly) {
    struct Switch {
        int item;
        int row;
        uint32_t bit;
    } switches[] = {{11, 7, 0x4},    {12, 8, 0x8},     {13, 9, 0x10},     {14, 10, 0x20},
                    {15, 11, 0x40},  {16, 12, 0x800},  {17, 13, 0x2000},  {18, 14, 0x4000}};
    for (const Switch& sw : switches) {
        // The second value has all the tested bits set and the third has none, so each switch is
        // flipped both ways. The bits in the upper half show that the rest of the word is left
        // alone.
        for (uint32_t flags : {0x0000000Au, 0xFFFF7FFFu, 0x12340002u}) {
            EditorSession s;
            s.host.user.set_user_flags(flags);
            s.keys(path_to(sw.item) + "{enter}");
            s.run();
            const std::string what = std::string(main_labels[sw.item - 1].name) + " from " +
                                     std::to_string(flags);
            // Pause Mode has bit 0x4, so 0x0000000A becomes 0x0000000E and shows Yes, while
            // 0xFFFF7FFF becomes 0xFFFF7FFB and shows No.
            EXPECT_EQ(s.host.user.user_flags(), flags ^ sw.bit) << what;
            bool yes = ((flags ^ sw.bit) & sw.bit) != 0;
            if (sw.bit == 0x20) yes = !yes;  // the bit says "no IBM graphics"
            EXPECT_EQ(s.text(70, sw.row, 4), yes ? "Yes " : "No  ") << what;
            EXPECT_EQ(highlighted_labels(s), main_labels[sw.item - 1].name) << what;
        }
    }
}

// One Enter turns 0x000A into 0x002A, and setting the bit shows No. Three Enters from 0x002A give
// 0x000A, 0x002A and 0x000A again, so the last state has the bit clear and shows Yes.
TEST(EditingLoop, IbmGraphicsShowsTheInverseOfItsBit) {
    EditorSession s;
    s.host.user.set_user_flags(0x000A);
    s.keys(path_to(14) + "{enter}");
    s.run();
    EXPECT_EQ(s.host.user.user_flags(), 0x002Au);
    EXPECT_EQ(s.text(70, 10, 3), "No ");
    EditorSession back;
    back.host.user.set_user_flags(0x002A);
    back.keys(path_to(14) + "{enter}{enter}{enter}");
    back.run();
    EXPECT_EQ(back.host.user.user_flags(), 0x000Au);
    EXPECT_EQ(back.text(70, 10, 3), "Yes");
}

// Ansi Mode is item 10, just before the switches, which are items 11 to 18. After two Enters the
// flags are still 0x000A, the row still reads Yes and the bar has not moved.
TEST(EditingLoop, AnsiModeDoesNothing) {
    EditorSession s;
    s.host.user.set_user_flags(0x000A);
    s.keys(path_to(10) + "{enter}{enter}");
    s.run();
    EXPECT_EQ(s.host.user.user_flags(), 0x000Au);
    EXPECT_EQ(s.text(70, 6, 3), "Yes");
    EXPECT_EQ(highlighted_labels(s), "Ansi Mode");
}

TEST(EditingLoop, ControlCharacter31ShowsTheCreditLine) {
    EditorSession s;
    s.keys("{down}{^31}{down}");
    s.run();
    EXPECT_EQ(s.text(20, 20, 35), "Pelorand V1.01 by the Pelorand Team");
    // Columns 20 to 27 are the name in 15, the next six are the version with its leading blank in
    // 11, and the last 21 are the rest in 14. With the black cells on both sides this makes 80.
    EXPECT_EQ(s.host.attr_runs(20), "0*19 15*8 11*6 14*21 0*26");
    EXPECT_EQ(highlighted_labels(s), "State");
}

TEST(EditingLoop, HelpAndInfoComeBackToTheSameEntry) {
    struct Case {
        const char* keys;
        int col;
        const char* row7;  // while the box is open
    } cases[] = {
        {"{down}{down}?", 17, "Using Pelorand V1.01     (SHORT HELP)"},
        {"{down}{down}I", 25, "Pelorand V1.01 for BBS host V2.1x"},
        {"{down}{down}i", 25, "Pelorand V1.01 for BBS host V2.1x"},
    };
    // Two runs are needed for each key: the first stops with the box open so that its text can be
    // read, the second closes it with Esc and looks at the bar.
    for (const Case& c : cases) {
        EditorSession open;
        open.keys(c.keys);
        open.run();
        std::string row7 = c.row7;
        EXPECT_EQ(open.text(c.col, 7, int(row7.size())), row7) << c.keys;
        EditorSession closed;
        closed.keys(std::string(c.keys) + "{esc}");
        closed.run();
        EXPECT_TRUE(closed.host.ended_by_script()) << "Esc in a box must not end the run";
        EXPECT_EQ(highlighted_labels(closed), "State") << c.keys;
    }
}

TEST(EditingLoop, EscEndsTheRunWithTheWipeFromAnyEntry) {
    for (int item : {1, 8, 9, 10, 14, 19}) {
        EditorSession s;
        s.keys(path_to(item) + "{esc}");
        EXPECT_EQ(s.run(), 0);
        // Here the plug-in must have returned by itself, before the host ran out of script.
        EXPECT_FALSE(s.host.ended_by_script()) << item;
        // The list gave the key back, then the screen was wiped.
        auto removed = std::find(s.host.trace.rbegin(), s.host.trace.rend(), "remove 6");
        ASSERT_NE(removed, s.host.trace.rend());
        std::vector<std::string> after(removed.base(), s.host.trace.end());
        // That is 92 entries, the last of them the closing delay.
        ASSERT_EQ(after.size(), 13u * 7 + 1) << item;
        EXPECT_EQ(after.back(), "delay 500");
        for (int r = 1; r <= 25; ++r) {
            EXPECT_EQ(s.host.attr_runs(r), "0*80") << "item " << item << " row " << r;
            EXPECT_EQ(s.host.row_text(r), std::string(80, ' ')) << "item " << item << " row " << r;
        }
    }
}

// The Enter that ends the entry stores the new city at once. The later Esc is pressed in the main
// list, so it ends the run but does not undo the change, unlike an Esc inside the entry.
TEST(EditingLoop, AConfirmedChangeStaysAfterEsc) {
    EditorSession s;
    s.keys("{down}{enter}" + erase(6) + "Oslo{enter}{esc}");
    s.run();
    EXPECT_FALSE(s.host.ended_by_script());
    EXPECT_EQ(field_text(s.host, UserRecord::CITY, 26), "Oslo");
}

// Without a buffer the address box does not open, so the letters of "Typed" reach the main list,
// where they do nothing, and the second Enter fails in the same way. The screen must equal that of
// a run that only moved to Address.
TEST(EditingLoop, NoRegionBufferLeavesTheAddressAsItWas) {
    EditorSession before;
    before.keys("{end}");
    before.run();
    EditorSession s;
    s.keys("{end}{enter}Typed{enter}");
    set_region_allocator(no_memory);
    s.run();
    // The allocator is shared by the whole test program, so the failing one has to be taken out
    // before other tests open a box.
    set_region_allocator(nullptr);
    EXPECT_EQ(s.host.dump(), before.host.dump());
    EXPECT_EQ(field_text(s.host, UserRecord::ADDRESS1, 51), "Anna Andersen");
    EXPECT_EQ(highlighted_labels(s), "Address");
}
