// The JSON the sysop's tools print, pinned byte for byte for the scripts
// that read it: `who --json` and `render --format json`.
#include <gtest/gtest.h>

#include <random>

#include "app/cmd_sysop.h"
#include "app/render.h"
#include "tests/support/golden.h"

// Every field filled, with texts a sysop's scripts must read back whole
// (quotes, a backslash, control bytes, non-ASCII), and one node before its
// login, with nothing known but its number.
TEST(JsonForms, WhoKeepsEveryByte) {
    NodeOnLine full;
    full.answered = true;
    full.status = NodeStatus{3,          "telnet", "10.0.0.7 \"x\"\\", "Anna M\u00fcller",
                             true,       1766404800, 42, "In the editor \x01\x08\x0C\x1B\x7F",
                             "south", 2,          1766408400};
    NodeOnLine waiting;
    waiting.status.node = 12;
    std::string both = who_json({full, waiting});
    EXPECT_EQ(both, golden("who.json"));
    EXPECT_EQ(who_json({}), "[]\n");
}

// Random glyphs and colours everywhere, every byte among them, the cursor
// somewhere in the middle.
TEST(JsonForms, RenderKeepsEveryByte) {
    LocalScreen screen;
    std::mt19937 random(11);
    for (int r = 0; r < LocalScreen::ROWS; ++r) {
        for (int c = 0; c < LocalScreen::COLS; ++c) {
            screen.set_cell0(c, r, ScreenCell{uint8_t(random()), uint8_t(random())});
        }
    }
    screen.set_cursor0(41, 17);
    std::string json = screen_json(screen);
    EXPECT_EQ(json, golden("render.json"));
}
