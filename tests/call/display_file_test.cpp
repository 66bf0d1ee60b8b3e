/*
 * Feeds ANSI art and plain text to show_display_bytes and checks what ends up on the screen, by
 * character and by PC attribute. A TestHost stands in for screen and keyboard: it has to exist
 * before the bytes are shown, and its trace hook lets a test look at the screen while the pager
 * waits for a key. The last test works on real files in a temporary directory and checks which
 * names read_display_file turns away.
 */
#include "call/display_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

std::string shipped_art(const char* name) {
    return read_file(std::string(PELORAND_SOURCE_DIR) + "/art/" + name);
}

}  // namespace

TEST(DisplayFile, SequencesOfAnsiArt) {
    struct Case {
        const char* bytes;
        // Both count from 1, with the column first, while the sequence gives the row first:
        // ESC[10;20H is probed at col 20, row 10.
        int col, row;    // where a probe cell is
        char ch;
        // Foreground in the low four bits, background in bits 4 to 6, blink in 0x80.
        uint8_t attr;
    };
    // ANSI and the PC number red and blue the other way round, so 34;47 (ANSI blue 4, white 7)
    // becomes 0x71. A bright background has no bit of its own and lands in the blink bit: 92;101
    // is 0x0A on 0x40, plus 0x80.
    const Case cases[] = {
        {"\x1b[1;31mA", 1, 1, 'A', 0x0C},                // bright red: PC red is 4
        {"\x1b[34;47mB", 1, 1, 'B', 0x71},               // blue on white
        {"\x1b[5;33;44mC", 1, 1, 'C', 0x80 | 0x16},      // blink, brown on blue
        {"\x1b[1;32m\x1b[0mD", 1, 1, 'D', 0x07},         // reset
        {"\x1b[10;20HE", 20, 10, 'E', 0x07},             // position row;col
        {"\x1b[5;5f\x1b[2AF", 5, 3, 'F', 0x07},          // up
        {"\x1b[3BG", 1, 4, 'G', 0x07},                   // down from row 1
        {"\x1b[40CH", 41, 1, 'H', 0x07},                 // right
        {"abc\x1b[2DI", 2, 1, 'I', 0x07},                // left
        {"\x1b[3;3H\x1b[sxy\x1b[uJ", 3, 3, 'J', 0x07},  // save and restore
        {"\tK", 9, 1, 'K', 0x07},                        // tab stops of 8
        {"\x1b[?7hL", 1, 1, 'L', 0x07},                  // private modes are skipped
        {"\x1b[=1;2zM", 1, 1, 'M', 0x07},
        {"\x1b[92;101mN", 1, 1, 'N', 0x80 | 0x4A},       // bright forms
        {"\x1b[1mab\x1b[22mO", 3, 1, 'O', 0x07},
        {"X\x1b[2JP", 1, 1, 'P', 0x07},                  // clear homes
        {"\x1b[", 1, 1, ' ', 0x07},                      // cut short: nothing
        {"\x1b[12\x01Q", 1, 1, '\x01', 0x07},            // a control ends a broken sequence
    };
    for (const Case& c : cases) {
        TestHost host;
        show_display_bytes(c.bytes, {});
        // Set after the call, so it labels the two checks below; PrintToString escapes the control
        // bytes, which keeps a failing sequence readable.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(char(host.screen.cell(c.col, c.row).ch), c.ch);
        EXPECT_EQ(host.screen.cell(c.col, c.row).attr, c.attr);
    }
}

TEST(DisplayFile, ClearsToTheEndOfLineAndScreen) {
    TestHost host;
    // Every row is filled first, so that a blank can only come from an erase.
    for (int r = 1; r <= 25; ++r) {
        host.screen.gotoxy(1, r);
        for (int i = 0; i < 80; ++i) host.screen.put('#');
    }
    // Both erases start at the cursor's own cell: K blanks row 3 from column 10, J blanks row 20
    // from column 5 and all rows below. The checks take the cells on either side of each border.
    show_display_bytes("\x1b[44m\x1b[3;10H\x1b[K\x1b[20;5H\x1b[J", {});
    EXPECT_EQ(host.screen.cell(9, 3).ch, '#');
    EXPECT_EQ(host.screen.cell(10, 3).ch, ' ');
    // An erased cell takes the current colours, here blue behind the default foreground, and not
    // the plain 0x07.
    EXPECT_EQ(host.screen.cell(10, 3).attr, 0x17);
    EXPECT_EQ(host.screen.cell(4, 20).ch, '#');
    EXPECT_EQ(host.screen.cell(5, 20).ch, ' ');
    EXPECT_EQ(host.screen.cell(1, 25).ch, ' ');
    EXPECT_EQ(host.screen.cell(80, 19).ch, '#');
    EXPECT_EQ(host.screen.cursor_row(), 20);
}

TEST(DisplayFile, SauceRecordIsNeverShown) {
    TestHost host;
    std::string art = shipped_art("PELORAND.ANS");
    // Without a record in the art the two searches below would pass while proving nothing.
    ASSERT_NE(art.find("SAUCE00"), std::string::npos) << "the shipped art carries its SAUCE";
    show_display_bytes(art, {});
    EXPECT_EQ(host.text_rows().find("SAUCE"), std::string::npos);
    EXPECT_EQ(host.text_rows().find("Pelorand form background"), std::string::npos);
}

TEST(DisplayFile, PausesWithMoreAtEachFullPage) {
    std::string text;
    for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\r\n";
    TestHost host;
    host.keys("  ");
    DisplayOptions options;
    options.pause = true;
    // One less than the 25 rows, which leaves the bottom row for the prompt.
    options.page_lines = 24;
    std::vector<std::string> screens;
    // The rows are copied at the moment of the wait, because the prompt is gone from the screen
    // once the key is taken.
    host.on_trace = [&](const std::string& line) {
        if (line == "wait_key") screens.push_back(host.row_text(24) + "|" + host.row_text(25));
    };
    show_display_bytes(text, options);
    ASSERT_EQ(screens.size(), 2u) << "50 lines: two full pages of 24";
    EXPECT_EQ(screens[0].substr(0, 7), "line 24") << screens[0];
    // Row 24 fills 80 characters and the bar is at index 80, so the prompt's row starts at 81.
    EXPECT_EQ(screens[0].substr(81, 4), "More") << screens[0];
    EXPECT_EQ(screens[1].substr(0, 7), "line 48") << screens[1];
    EXPECT_EQ(screens[1].substr(81, 4), "More") << screens[1];
    EXPECT_EQ(host.text_rows().find("More"), std::string::npos) << "the prompt is erased";

    TestHost quiet;
    int waits = 0;
    quiet.on_trace = [&](const std::string& line) { waits += line == "wait_key"; };
    show_display_bytes(text, {});
    EXPECT_EQ(waits, 0);
}

TEST(DisplayFile, PlainTextKeepsEscapesAsCharacters) {
    TestHost host;
    DisplayOptions plain;
    plain.plain = true;
    // Were the sequence obeyed, 'b' would be in column 2; as plain text the ESC itself takes that
    // cell.
    show_display_bytes("a\x1b[1mb", plain);
    EXPECT_EQ(host.screen.cell(2, 1).ch, 27);
    EXPECT_EQ(host.screen.cell(3, 1).ch, '[');
}

TEST(DisplayFile, NamesNeverLeaveTheTextDirectory) {
    TempDir dir;
    std::string text = dir / "text";
    ASSERT_EQ(::mkdir(text.c_str(), 0755), 0);
    write_file(text + "/PELORAND.ANS", "ansi");
    write_file(text + "/ONLY.ASC", "plain");
    write_file(dir / "SECRET.ANS", "secret");
    // The link has a good name and a target that can be read, so the name check alone would let
    // "LINK" through to the secret.
    ASSERT_EQ(::symlink((dir / "SECRET.ANS").c_str(), (text + "/LINK.ANS").c_str()), 0);
    ASSERT_EQ(::mkdir((text + "/SUB.ANS").c_str(), 0755), 0);

    EXPECT_EQ(read_display_file(text, "PELORAND", ".ANS"), "ansi");
    EXPECT_EQ(read_display_file(text, "pelorand", ".ANS"), "ansi");
    // An extension in the name wins over the one asked for, which is only tried first when the
    // name has none.
    EXPECT_EQ(read_display_file(text, "PELORAND.ANS", ".ASC"), "ansi");
    EXPECT_EQ(read_display_file(text, "ONLY", ".ANS"), "plain") << "the other form as fall-back";
    for (const char* bad : {"../SECRET", "../SECRET.ANS", "/etc/passwd", "LINK", "SUB", "a/b",
                            "..", ".", "", "x\\..\\SECRET", "NOPE", ".hidden"}) {
        // A refused name and a missing file such as "NOPE" give the same empty result.
        EXPECT_FALSE(read_display_file(text, bad, ".ANS")) << bad;
    }
    EXPECT_TRUE(safe_display_name("NEWS.ANS"));
    // Two dots in a row are refused anywhere in a name, even where they are no path step.
    EXPECT_FALSE(safe_display_name("NE..WS"));
}
