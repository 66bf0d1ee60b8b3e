// The info page and the short help.
#include "editor/info_pages.h"

#include <gtest/gtest.h>

#include "screen/regions.h"
#include "tests/editor/editor_session.h"

namespace {

// The info page open over the main screen.
const char* const INFO_PAGE = R"(
   Pelorand V1.01  -  Profile Editor  -  (c) 2025-2026 by the Pelorand Team     |
                                                                                |
                                                                                |
      Alias          Annie                                                      |
                                                                                |
      City    ┌─────────────────────────────────────────────────┐    Yes        |
      State   │         Pelorand V1.01 for BBS host V2.1x       │    No         |
      Country │                      using                      │    Yes        |
              │                                                 │    No         |
      Voice Ph│ ╔═══╗ ╔════ ╥     ╔═══╗ ╔═══╗ ╔═══╗ ╔╗  ╥ ╔══╗  │    Yes        |
      Data Pho│ ╠═══╝ ╠══   ║     ║   ║ ╠═╦═╝ ╠═══╣ ║╚╗ ║ ║  ╚╗ │    No         |
      FAX Phon│ ║     ║     ║     ║   ║ ║ ╚╗  ║   ║ ║ ╚╗║ ║  ╔╝ │    No         |
              │ ╨     ╚════ ╚════ ╚═══╝ ╨  ╚═ ╨   ╨ ╨  ╚╝ ╚══╝  │    No         |
      Birthdat│                INTERFACE LIBRARY                │    No         |
              │                                                 │               |
      Password│             Press ENTER to continue...          │               |
              └─────────────────────────────────────────────────┘               |
                                                                                |
                                                                                |
                                                                                |
                                                                                |
          Pelorand V1.01  (c) 2025-2026 by the Pelorand Team                    |
                                                                                |
                                                                              █ |
                                                                                |
1: 31*79 0*1
2: 0*80
3: 0*80
4: 0*6 31*12 0*3 27*5 0*54
5: 0*80
6: 0*6 112*8 31*50 16*1 112*2 0*2 27*3 0*8
7: 0*6 112*8 31*10 28*33 31*7 16*1 112*2 0*2 27*3 0*8
8: 0*6 112*8 31*2 30*47 31*1 16*1 112*2 0*2 27*3 0*8
9: 0*14 31*50 16*1 112*2 0*2 27*3 0*8
10: 0*6 112*8 31*2 27*47 31*1 16*1 112*2 0*2 27*3 0*8
11: 0*6 112*8 31*2 27*47 31*1 16*1 112*2 0*2 27*3 0*8
12: 0*6 112*8 31*2 27*47 31*1 16*1 112*2 0*2 27*3 0*8
13: 0*14 31*2 27*47 31*1 16*1 112*2 0*2 27*3 0*8
14: 0*6 112*8 31*2 27*47 31*1 16*1 112*2 0*2 27*3 0*8
15: 0*14 31*50 16*1 0*15
16: 0*6 112*8 31*2 30*47 31*1 16*1 112*2 0*13
17: 0*14 31*1 16*50 0*15
18: 0*80
19: 0*80
20: 0*80
21: 0*80
22: 0*9 31*60 0*11
23: 0*80
24: 0*78 112*1 0*1
25: 0*80
cursor 79,24 color 112
)";

// The short help open over the main screen.
const char* const SHORT_HELP = R"(
   Pelorand V1.01  -  Profile Editor  -  (c) 2025-2026 by the Pelorand Team     |
                                                                                |
                                                                                |
      Alias          Annie                                                      |
                                                                                |
      City    ┌─────────────────────────────────────────────────┐    Yes        |
      State   │ Using Pelorand V1.01     (SHORT HELP)           │    No         |
      Country │ --------------------                            │    Yes        |
              │                                                 │    No         |
      Voice Ph│ Use the cursor keys to move the scroll bar      │    Yes        |
      Data Pho│ between the different settings. Press enter     │    No         |
      FAX Phon│ to change an entry.                             │    No         |
              │                                                 │    No         |
      Birthdat│ Press ENTER to continue...                      │    No         |
              └─────────────────────────────────────────────────┘               |
      Password       <not shown>                    Address                     |
                                                                                |
                                                                                |
                                                                                |
                                                                                |
                                                                                |
          Pelorand V1.01  (c) 2025-2026 by the Pelorand Team                    |
                                                                                |
                                                                              █ |
                                                                                |
1: 31*79 0*1
2: 0*80
3: 0*80
4: 0*6 31*12 0*3 27*5 0*54
5: 0*80
6: 0*6 112*8 63*50 48*1 112*2 0*2 27*3 0*8
7: 0*6 112*8 63*2 48*25 52*12 63*11 48*1 112*2 0*2 27*3 0*8
8: 0*6 112*8 63*2 48*20 63*28 48*1 112*2 0*2 27*3 0*8
9: 0*14 63*50 48*1 112*2 0*2 27*3 0*8
10: 0*6 112*8 63*50 48*1 112*2 0*2 27*3 0*8
11: 0*6 112*8 63*50 48*1 112*2 0*2 27*3 0*8
12: 0*6 112*8 63*50 48*1 112*2 0*2 27*3 0*8
13: 0*14 63*50 48*1 112*2 0*2 27*3 0*8
14: 0*6 112*8 63*2 48*26 63*22 48*1 112*2 0*2 27*3 0*8
15: 0*14 63*1 48*50 0*15
16: 0*6 112*12 0*3 27*13 0*18 112*15 0*13
17: 0*80
18: 0*80
19: 0*80
20: 0*80
21: 0*80
22: 0*9 31*60 0*11
23: 0*80
24: 0*78 112*1 0*1
25: 0*80
cursor 79,24 color 112
)";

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

const Box boxes[] = {{"I", INFO_PAGE, 17}, {"?", SHORT_HELP, 15}};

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
