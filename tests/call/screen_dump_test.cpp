// The test dump of the screens a caller was sent: the JSON lines that
// tests/support/telnet_scenarios.py reads.
#include "call/screen_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/support/golden.h"
#include "tests/support/temp_dir.h"

TEST(ScreenDump, OneLineOfJsonPerScreen) {
    LocalScreen screen;
    screen.set_color(0x1E);
    screen.gotoxy(1, 2);
    const char text[] = "A\"\\\xFA";  // a quote and a backslash escaped, a middle dot
    screen.write(text, 4);
    std::string line = screen_dump_line(screen, 42);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.rfind("{\"offset\": 42, \"rows\": [\"" + std::string(80, ' ') + "\", \"A\\u0022\\u005C\\u00B7" +
                             std::string(76, ' ') + "\", ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("], \"attrs\": [[7,7,"), std::string::npos);
    EXPECT_NE(line.find("[30,30,30,30,7,"), std::string::npos) << "row 2's colours";
    EXPECT_NE(line.find("], \"cursor\": [5, 2]}\n"), std::string::npos) << line;
}

TEST(ScreenDump, OffsetsCountEveryFlushFromTheStart) {
    TempDir dir;
    std::string path = dir / "screens.jsonl";
    ::setenv("PELORAND_SCREEN_DUMP", path.c_str(), 1);
    std::unique_ptr<ScreenRecorder> dump = screen_dump_from_environment(10);
    ::unsetenv("PELORAND_SCREEN_DUMP");
    ASSERT_TRUE(dump);
    EXPECT_FALSE(screen_dump_from_environment(0)) << "none without the variable";
    LocalScreen screen;
    dump->record(screen, 5);
    dump->record(screen, 7);
    std::istringstream in(read_file(path));
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first.rfind("{\"offset\": 15,", 0), 0u) << first;
    EXPECT_EQ(second.rfind("{\"offset\": 22,", 0), 0u) << second;
}

// Every byte of a line as the emulator tests have always read it: random
// glyphs (every byte among them) and colours, the cursor in the middle.
TEST(ScreenDump, KeepsEveryByte) {
    LocalScreen screen;
    std::mt19937 random(13);
    for (int r = 0; r < LocalScreen::ROWS; ++r) {
        for (int c = 0; c < LocalScreen::COLS; ++c) {
            screen.set_cell0(c, r, ScreenCell{uint8_t(random()), uint8_t(random())});
        }
    }
    screen.set_cursor0(79, 24);
    std::string line = screen_dump_line(screen, 1234567);
    EXPECT_EQ(line, golden("screen_dump.jsonl"));
}
