// The selection list: moving the bar over a grid of neighbours and in list
// order, end codes, hotkeys, special keys, the extra key, and the local
// keyboard through the installed handler.
#include "screen/select_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugin_entry.h"
#include "tests/support/test_host.h"

namespace {

// Each of these is a three-byte sequence starting with ESC, which has to be read as one key.
const char* const UP = "\x1b[A";
const char* const DOWN = "\x1b[B";
const char* const RIGHT = "\x1b[C";
const char* const LEFT = "\x1b[D";
const char* const HOME = "\x1b[H";
const char* const END = "\x1b[K";

// Items laid out in columns of `rows`: item i shows the letter 'A' + i - 1
// in colour 7, and in colour 112 while highlighted.
struct List {
    // The items point into these strings, so a List may be moved, as grid() may do on return, but
    // not copied: the copy's items would still point to the original's texts.
    std::vector<std::string> texts;
    std::vector<ListItem> items;
    std::vector<uint16_t> keys;
    std::vector<uint8_t> codes;
    ListDescriptor d{};
    uint8_t extra_key = 0;
    const char* extra_text = nullptr;
    KeyPollSettings settings{0, 0, 0, 0, 0};
    // 0xEE is neither an item number nor an end code used here, so a result that was not written
    // can be recognised.
    uint8_t selected = 0xEE, code = 0xEE;
    bool left_run = false;
    int rows;

    explicit List(int count, int rows_ = 3) : rows(rows_) {
        texts.reserve(size_t(count));
        // With three rows, item 5 falls in column 5 + 10 * (4 / 3) = 15 and row 2 + 4 % 3 = 3,
        // which gives the text "%15,3%@7,112@E".
        for (int i = 1; i <= count; ++i) {
            texts.push_back("%" + std::to_string(col_of(i)) + "," + std::to_string(row_of(i)) +
                            "%@7,112@" + std::string(1, char('A' + i - 1)));
        }
        // The pointers are taken only after the last text is in place. The zeros mean no
        // neighbours, no end codes and no hotkey.
        for (const std::string& t : texts) {
            items.push_back(ListItem{t.c_str(), nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        }
        d.item_count = uint8_t(count);
        d.initial_item = 1;
    }
    int col_of(int i) const { return 5 + 10 * ((i - 1) / rows); }
    int row_of(int i) const { return 2 + (i - 1) % rows; }
    ListItem& item(int i) { return items[size_t(i - 1)]; }

    void run(TestHost& host, const std::string& script, bool with_refs = true) {
        host.keys(script);
        // The count and pointers are set here rather than in the constructor, because the tests
        // fill keys and codes later. Both vectors are read by the same index and need the same
        // length.
        d.key_count = uint8_t(keys.size());
        d.keys = keys.data();
        d.key_codes = codes.data();
        try {
            select_from_list(with_refs ? &selected : nullptr, with_refs ? &code : nullptr,
                             extra_key, extra_text, items.data(), &d, nullptr, nullptr,
                             &settings, nullptr, nullptr);
        } catch (const PluginLeave&) {
            // A script that runs out before the list has ended leaves through this exception, so
            // left_run means the list was still waiting for a key.
            left_run = true;
        }
    }

    // The items whose letter shows in the highlight colour.
    std::vector<int> highlighted(const TestHost& host) const {
        std::vector<int> out;
        for (int i = 1; i <= int(items.size()); ++i) {
            // The bar is read from the screen colours and not from the result, so a bar left
            // behind on an old item shows up as a second entry.
            if (host.screen.cell(col_of(i), row_of(i)).attr == 112) out.push_back(i);
        }
        return out;
    }
};

// 1 4
// 2 5
// 3 6   left and right pair the columns; each column wraps up and down.
List grid() {
    // Links work one way, so both directions of a pair have to be set. Where a link stays 0, up
    // and left go to the previous item in list order and down and right to the next: item 2 goes
    // down to 3.
    List l(6);
    l.item(1).right = 4;
    l.item(2).right = 5;
    l.item(3).right = 6;
    l.item(4).left = 1;
    l.item(5).left = 2;
    l.item(1).up = 3;
    l.item(3).down = 1;
    l.item(4).up = 6;
    l.item(6).down = 4;
    return l;
}

class SelectList : public ::testing::Test {
protected:
    // The key input state outlives a single test. The table tests also reset it for each case,
    // since they start a new host every time.
    void SetUp() override { reset_key_input_state(); }
    TestHost host;
};

}  // namespace

TEST_F(SelectList, TheBarWalksTheGridOfNeighbours) {
    // From 1, Left has no neighbour and wraps in list order to 6. From 2, Right, Up and Left pass
    // 5 and 4 and end on 1. The digits do nothing here because keypad_digits is 0.
    struct Case {
        int start;
        std::vector<const char*> keys;
        int end;
    } cases[] = {
        {1, {RIGHT}, 4},         {1, {RIGHT, DOWN}, 5}, {4, {UP}, 6},        {6, {DOWN}, 4},
        {3, {DOWN}, 1},          {1, {UP}, 3},          {5, {LEFT}, 2},      {2, {LEFT}, 1},
        {1, {LEFT}, 6},          {6, {RIGHT}, 1},       {4, {DOWN}, 5},      {5, {UP}, 4},
        {2, {RIGHT, UP, LEFT}, 1}, {1, {"6"}, 1},       {3, {"2", "8"}, 3},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        List l = grid();
        l.d.initial_item = uint8_t(c.start);
        std::string script;
        std::string shown;
        for (const char* k : c.keys) {
            script += k;
            shown += testing::PrintToString(std::string(k)) + " ";
        }
        l.run(h, script + "\r");
        EXPECT_EQ(l.selected, c.end) << "from " << c.start << " by " << shown;
        EXPECT_EQ(l.code, 0) << "from " << c.start << " by " << shown;
        EXPECT_EQ(l.highlighted(h), std::vector<int>{c.end}) << "from " << c.start << " by "
                                                             << shown;
    }
}

TEST_F(SelectList, KeypadDigitsActAsDirectionsWhenSwitchedOn) {
    struct Case {
        int start;
        const char* keys;
        int end;
    } cases[] = {{1, "6", 4}, {4, "4", 1}, {1, "8", 3}, {1, "2", 2}, {5, "82", 5}};
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        List l = grid();
        // With the switch on, 8 and 2 follow the same links as Up and Down: from 5, "82" goes to 4
        // and back to 5.
        l.d.keypad_digits = 1;
        l.d.initial_item = uint8_t(c.start);
        l.run(h, std::string(c.keys) + "\r");
        EXPECT_EQ(l.selected, c.end) << "from " << c.start << " by " << c.keys;
    }
}

TEST_F(SelectList, ListOrderWrapsAroundBothEnds) {
    // One column of 19 items without links, so each move comes from the list order alone.
    List l(19, 19);
    l.run(host, std::string(UP) + "\r");
    EXPECT_EQ(l.selected, 19);
    TestHost h;
    reset_key_input_state();
    List m(19, 19);
    m.d.initial_item = 19;
    m.run(h, std::string(DOWN) + "\r");
    EXPECT_EQ(m.selected, 1);
}

TEST_F(SelectList, ANeighbourOutsideTheListRedrawsTheBarInPlace) {
    List l(19, 19);
    // Item 25 doesn't exist in a list of 19. The number must not be used as an index; the bar
    // stays on item 4, which is drawn once in colour 7 and then highlighted again.
    l.item(4).right = 25;
    l.d.initial_item = 4;
    l.d.skip_initial_draw = 1;
    l.run(host, std::string(RIGHT) + "\r");
    EXPECT_EQ(l.selected, 4);
    std::vector<std::string> expected = {"install 6",  "gotoxy 5,5", "color 112", "putc 68",
                                         "gotoxy 5,5", "color 7",    "putc 68",   "gotoxy 5,5",
                                         "color 112",  "putc 68",    "remove 6"};
    EXPECT_EQ(host.trace, expected);
}

TEST_F(SelectList, AnOutOfRangeInitialItemStartsOnTheFirst) {
    // Item numbers start at 1, so 0 is out of range just like 7 and 255 in a list of six. The last
    // item, 6, is still accepted.
    struct Case {
        uint8_t initial;
        int start;
    } cases[] = {{0, 1}, {7, 1}, {255, 1}, {6, 6}, {3, 3}};
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        List l = grid();
        l.d.initial_item = c.initial;
        l.run(h, "\r");
        EXPECT_EQ(l.selected, c.start) << "initial " << int(c.initial);
        EXPECT_EQ(l.highlighted(h), std::vector<int>{c.start}) << "initial " << int(c.initial);
    }
}

TEST_F(SelectList, EveryItemIsDrawnFirstAndTheCurrentOneLast) {
    List l = grid();
    l.d.initial_item = 3;
    l.run(host, "\r");
    std::string letters;
    for (const std::string& line : host.trace_matching("putc ")) {
        letters.push_back(char(std::stoi(line.substr(5))));
    }
    // Item 3 is left out of the plain pass and comes last in the highlight colour, so the letters
    // run A, B, D, E, F and then C.
    EXPECT_EQ(letters, "ABDEFC");
    EXPECT_EQ(host.screen.cell(5, 3).attr, 7);
    EXPECT_EQ(host.screen.cell(5, 4).attr, 112);
}

TEST_F(SelectList, SkipInitialDrawPrintsOnlyTheInitialItem) {
    List l = grid();
    l.d.initial_item = 5;
    // The caller is taken to have the other items on the screen already, so the trace holds the
    // highlighted item alone between installing and removing the handler.
    l.d.skip_initial_draw = 1;
    l.run(host, "\r");
    std::vector<std::string> expected = {"install 6", "gotoxy 15,3", "color 112", "putc 69",
                                         "remove 6"};
    EXPECT_EQ(host.trace, expected);
}

TEST_F(SelectList, EndCodesOfDirectionsComeBeforeSpecialKeys) {
    // For a direction key the item's own end code is tried first, then the special keys, and only
    // then does the bar move. Item 2 has a right neighbour as well, yet it ends with 7 and the bar
    // stays.
    struct Case {
        int start;
        std::string keys;
        int selected, code;
    } cases[] = {
        {2, RIGHT, 2, 7},    // the item's own end code, though Right is a special key too
        {1, RIGHT, 1, 9},    // no end code on item 1: the special key
        {3, "i", 3, 5},      // a special key listed as I
        {3, "I", 3, 5},
        {3, "x", 3, 4},      // the first match has code 0: the search goes on
        {4, std::string(DOWN) + "\r", 5, 0},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        List l = grid();
        l.item(2).exit_right = 7;
        // Letters match in either case. "x" first meets the entry 'x' with code 0, which doesn't
        // end the list, and then 'X' with code 4.
        l.keys = {KEY_RIGHT, 'I', 'x', 'X'};
        l.codes = {9, 5, 0, 4};
        l.d.initial_item = uint8_t(c.start);
        l.run(h, c.keys);
        EXPECT_EQ(l.selected, c.selected) << "from " << c.start << " by "
                                          << testing::PrintToString(c.keys);
        EXPECT_EQ(l.code, c.code) << "from " << c.start << " by " << testing::PrintToString(c.keys);
        EXPECT_EQ(l.highlighted(h), std::vector<int>{c.selected});
    }
}

TEST_F(SelectList, ADirectionEndCodeLeavesTheBarWhereItIs) {
    List l = grid();
    // Up from item 1 also has a neighbour, item 3. The end code must win, so selected stays 1
    // while code becomes 3.
    l.item(1).exit_up = 3;
    l.item(1).exit_left = 1;
    l.d.skip_initial_draw = 1;
    l.run(host, UP);
    EXPECT_EQ(l.code, 3);
    EXPECT_EQ(l.selected, 1);
    EXPECT_EQ(host.trace_matching("putc").size(), 1u) << "nothing redrawn";
}

TEST_F(SelectList, HotkeysMoveTheBarAndEndInEitherCase) {
    struct Case {
        const char* keys;
        int selected;
    } cases[] = {{"C", 3}, {"c", 3}, {"q", 6}, {"Q", 6}, {"i", 5}};
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        List l = grid();
        l.item(3).hotkey = 'c';
        l.item(6).hotkey = 'Q';
        l.item(5).hotkey = 'I';
        // 'I' is both a special key with code 5 and the hotkey of item 5. The hotkey is tried
        // first, so "i" selects item 5 with code 0. No Enter is needed.
        l.keys = {'I'};
        l.codes = {5};
        l.run(h, c.keys);
        EXPECT_EQ(l.selected, c.selected) << c.keys;
        EXPECT_EQ(l.code, 0) << c.keys << ": a hotkey ends with code 0";
        EXPECT_EQ(l.highlighted(h), std::vector<int>{c.selected}) << c.keys;
    }
}

TEST_F(SelectList, HomeEndAndSpaceMoveWithoutEnding) {
    // Space follows the list order and ignores the links: from 3 it goes to 4 although item 3
    // links down to 1, and from 6 it wraps to 1.
    struct Case {
        int start;
        std::string keys;
        int end;
    } cases[] = {
        {3, HOME, 1},  {3, END, 6},  {3, " ", 4}, {6, " ", 1},
        {1, "   ", 4}, {2, std::string(END) + HOME, 1}, {2, "z", 2},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        List l = grid();
        l.d.initial_item = uint8_t(c.start);
        // Two runs per case: without Enter the list must still be waiting, and with Enter the
        // result tells where the bar had gone.
        l.run(h, c.keys);
        EXPECT_TRUE(l.left_run) << "the list is still waiting after "
                                << testing::PrintToString(c.keys);
        TestHost h2;
        reset_key_input_state();
        List m = grid();
        m.d.initial_item = uint8_t(c.start);
        m.run(h2, c.keys + "\r");
        EXPECT_EQ(m.selected, c.end) << "from " << c.start << " by "
                                     << testing::PrintToString(c.keys);
    }
}

TEST_F(SelectList, TheExtraKeyPrintsItsTextAndTheListGoesOn) {
    List l = grid();
    l.extra_key = '?';
    l.extra_text = "%1,20%@7@Help";
    l.run(host, std::string("?") + DOWN + "\r");
    EXPECT_EQ(l.selected, 2);
    EXPECT_EQ(host.row_text(20).substr(0, 4), "Help");

    TestHost h;
    reset_key_input_state();
    List m = grid();
    m.extra_key = 0;
    m.extra_text = "%1,20%@7@Help";
    // Neither "?" nor the byte 1 may print the text. The blank then moves the bar to item 2, which
    // shows that the list went on reading.
    m.run(h, std::string("?\x01 ") + "\r");
    EXPECT_EQ(h.row_text(20).substr(0, 4), "    ") << "with extra_key 0 no key matches";
    EXPECT_EQ(m.selected, 2);

    TestHost h3;
    reset_key_input_state();
    List n = grid();
    n.extra_key = '?';
    n.run(h3, "?\r");
    EXPECT_EQ(n.selected, 1) << "no text to print is fine";
}

TEST_F(SelectList, NullReferencesForTheResultsAreAllowed) {
    List l = grid();
    l.run(host, std::string(DOWN) + "\r", false);
    EXPECT_FALSE(l.left_run);
    // The null pointers went to the list, so the markers in List must be unchanged. The handler
    // still has to be removed.
    EXPECT_EQ(l.selected, 0xEE);
    EXPECT_EQ(l.code, 0xEE);
    EXPECT_EQ(host.trace.back(), "remove 6");
}

TEST_F(SelectList, TheLocalKeyboardMovesTheBarThroughTheInstalledHandler) {
    List l = grid();
    // Only KEY_DOWN moves the bar. The two Ctrl keys arrive as the steps 1 and -1, and 0x4900
    // changes neither the selection nor the steps.
    host.local_key(KEY_DOWN, 3);
    host.local_key(KEY_CTRL_PGUP, 2);
    host.local_key(KEY_CTRL_PGDN, 2);
    host.local_key(0x4900, 2);
    host.key('\r', 3);
    l.run(host, "");
    EXPECT_EQ(l.selected, 2);
    EXPECT_EQ(host.adjust_steps, (std::vector<int>{1, -1}));
    EXPECT_EQ(host.trace.front(), "install 6");
    EXPECT_EQ(host.trace.back(), "remove 6");
    // The handler has to be gone once the list returns, or later local keys would still reach it.
    EXPECT_EQ(host.handler, nullptr);
}

TEST_F(SelectList, HighlightingParksTheCursorAsAFrameDoes) {
    List l(2);
    std::string marker = "%1,24%@7@>";
    // The item keeps only a pointer, so marker has to live until the last drawing call.
    l.item(2).highlight_text = marker.c_str();
    KeyPollSettings settings{0, 0, 79, 24, 1};
    highlight_list_item(2, l.items.data(), &settings);
    // The highlight text comes first, then the item, then the block at 79,24 with the cursor set
    // back onto it. The last four calls are what "%79,24%*" would print.
    std::vector<std::string> expected = {"gotoxy 1,24", "color 7",      "putc 62",
                                         "gotoxy 5,3",  "color 112",    "putc 66",
                                         "gotoxy 79,24", "color 112",   "putc 219",
                                         "gotoxy 79,24"};
    EXPECT_EQ(host.trace, expected);

    host.trace.clear();
    draw_list_item(2, l.items.data());
    expected = {"gotoxy 5,3", "color 7", "putc 66"};
    EXPECT_EQ(host.trace, expected) << "the highlight text stays";

    host.trace.clear();
    // Null texts and null settings are accepted: nothing is printed and the cursor isn't parked.
    ListItem empty{nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    draw_list_item(1, &empty);
    highlight_list_item(1, &empty, nullptr);
    EXPECT_TRUE(host.trace.empty());
}
