// The info page and the short help.
#include "editor/info_pages.h"

#include <gtest/gtest.h>

#include "screen/regions.h"
#include "tests/editor/editor_session.h"

namespace {

// Stands in for the region allocator and fails every request, whatever its size.
void* no_memory(size_t) { return nullptr; }

// One box that a key opens over the main screen. Both boxes start at row 6, and the tests use
// bottom_row to tell the rows a box covers from those it must leave alone.
struct Box {
    const char* key;
    const char* golden;
    // Screen row of the lower border, counted from 1. It must agree with the golden text: the info
    // page runs from row 6 to 17, the short help from row 6 to 15.
    int bottom_row;
};

// The info page and the short help, each open over the main screen.
const Box boxes[] = {{"I", "info_page", 17}, {"?", "short_help", 15}};

}  // namespace

// The script holds nothing but the opening key, so the run ends while the box waits for its
// closing key, and the screen is compared in that state.
TEST(InfoPages, GoldenBoxesOpen) {
    for (const Box& b : boxes) {
        EditorSession s;
        s.keys(b.key);
        s.run();
        // Adds the opening key to a failure message, since both boxes go through the same
        // comparison.
        SCOPED_TRACE(b.key);
        EXPECT_GOLDEN(s.host, b.golden);
    }
}

// The reference is a session without any keys. A box that is opened and closed must give back
// text, colours and cursor exactly as that session leaves them.
TEST(InfoPages, AnyKeyClosesAndTheMainScreenIsAsBefore) {
    EditorSession before;
    before.run();
    for (const Box& b : boxes) {
        // The closing key must be used up by the box. If it reached the main list as well, "I" or
        // "?" would open a box again and {esc} would leave the editor.
        for (const char* close : {"{enter}", "x", "{esc}", "I", "?"}) {
            EditorSession s;
            s.keys(std::string(b.key) + close);
            s.run();
            // The run must have stopped because the script was used up, which shows that the
            // editor was still waiting for keys after the box closed, even after {esc}.
            EXPECT_TRUE(s.host.ended_by_script()) << b.key << " closed by " << close;
            EXPECT_EQ(s.host.dump(), before.host.dump()) << b.key << " closed by " << close;
        }
    }
}

// The box stays open here, so the rows under it are compared while it is on the screen and not
// after a restore.
TEST(InfoPages, RowsBelowTheBoxStayAsTheyWere) {
    EditorSession before;
    before.run();
    for (const Box& b : boxes) {
        EditorSession s;
        s.keys(b.key);
        s.run();
        // For the short help this starts at row 16, so the Password line must still be readable
        // below the box. For the info page it starts at row 18.
        for (int row = b.bottom_row + 1; row <= 25; ++row) {
            EXPECT_EQ(s.host.row_text(row), before.host.row_text(row)) << b.key << " row " << row;
            EXPECT_EQ(s.host.attr_runs(row), before.host.attr_runs(row)) << b.key << " row " << row;
        }
        // The loop above would also pass with a bottom_row that is too large. Requiring the last
        // box row to differ from the plain screen pins the number down from the other side: that
        // row is blank without a box and holds the border with one.
        EXPECT_NE(s.host.row_text(b.bottom_row), before.host.row_text(b.bottom_row)) << b.key;
    }
}

TEST(InfoPages, TheFooterTurnsWhileABoxWaits) {
    for (const Box& b : boxes) {
        EditorSession s;
        // The clock rate has to be set before run(), because the speed is measured during the run
        // and decides how long a footer frame stays. Here that is 30000 + 15000 = 45000 polls.
        s.host.clock_calls_per_second = 100;  // speed_base 30000: 45000 polls a frame
        s.keys(b.key);
        // The closing key comes after 45010 empty polls, just past the 45000 of the first frame,
        // so the change to the second frame falls into the wait inside the box.
        s.keys("x", 45010);
        s.run();
        // Frame 2 came while the box was open, and stays after it closed.
        EXPECT_EQ(s.text(14, 22, 13), "<ESC> Quit Pe") << b.key;
    }
}

// When the covered screen cannot be saved, the box must not be drawn at all, because nothing could
// put the old contents back. The key then has no visible effect.
TEST(InfoPages, NoRegionBufferShowsNoBox) {
    EditorSession before;
    before.run();
    for (const Box& b : boxes) {
        EditorSession s;
        s.keys(b.key);
        // The allocator is swapped only for this run. The reference session above ran with the
        // normal one.
        set_region_allocator(no_memory);
        s.run();
        // Takes no_memory out again. Left in place, it would keep boxes from opening in tests that
        // run later in the same process.
        set_region_allocator(nullptr);
        EXPECT_EQ(s.host.dump(), before.host.dump()) << b.key;
        // The failed request must not end the editor: it goes on waiting until the script is used
        // up.
        EXPECT_TRUE(s.host.ended_by_script());
    }
}
