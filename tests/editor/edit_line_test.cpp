// The editor's line input and key wait.
#include "editor/edit_line.h"

#include <gtest/gtest.h>

#include "editor/editor_state.h"
#include "editor/main_screen.h"
#include "editor/plugin_run.h"
#include "host/plugin_entry.h"
#include "screen/line_input.h"
#include "host/cp437.h"
#include "tests/support/test_host.h"

namespace {

// Prepares what edit_line and wait_key need when a test calls them directly, without a run of the
// whole plug-in. The speed and the footer are set after reset_plugin_state, so the reset cannot
// undo them.
struct LineHost {
    TestHost host;
    LineHost() {
        host.fixture_user();
        host.fixture_config();
        host.install();
        reset_plugin_state();
        speed_base = 30000;
        fill_footer();
    }
};

}  // namespace

// edit_line works on the shared edit_buffer: it starts from the text found there, leaves the
// outcome in it and puts the ending key, 13 or 27, in edit_result. Enter keeps the edited text,
// while Esc brings back the text from before, in the buffer and on the screen.
TEST(EditLine, EditsTheBufferAndParksTheCursorAfterwards) {
    struct Case {
        const char* initial;
        const char* keys;
        const char* text;
        uint8_t result;
        const char* shown;  // columns 10 to 19 of row 5 afterwards
    } cases[] = {
        {"abc", "de\r", "abcde", 13, "abcde     "},
        {"abc", "\b\bX\r", "aX", 13, "aX        "},
        {"abc", "de\x1b", "abc", 27, "abc       "},
        {"", "\r", "", 13, "          "},
    };
    for (const Case& c : cases) {
        LineHost l;
        std::strcpy(edit_buffer, c.initial);
        // Cleared so that the result of the case before cannot pass for this one's.
        edit_result = 0;
        std::string keys = c.keys;
        for (char k : keys) l.host.key(uint8_t(k));
        // A lone ESC is accepted as a key only after 5000 empty polls, so the host has to go on
        // answering for longer than that once the script has run out.
        if (keys.back() == '\x1b') l.host.polls_after_script = 6000;
        edit_line(10, 5, 20, 10, 31, INPUT_ANY, 0);
        EXPECT_STREQ(edit_buffer, c.text) << c.keys;
        EXPECT_EQ(edit_result, c.result) << c.keys;
        EXPECT_EQ(cp437_to_utf8(l.host.screen.row_bytes(5).substr(9, 10)), c.shown) << c.keys;
        // After the entry the idle settings must name the resting place again, column 79 of row 24
        // with the block cursor on.
        EXPECT_EQ(editor_idle.settings.park_col, 79);
        EXPECT_EQ(editor_idle.settings.park_row, 24);
        EXPECT_EQ(editor_idle.settings.block_cursor, 1);
    }
}

TEST(EditLine, TheFieldShowsDotsAndNoBlockCursorWhileTyping) {
    LineHost l;
    std::strcpy(edit_buffer, "ab");
    l.host.keys("c", 3);
    l.host.polls_after_script = 10;
    // The script has neither Enter nor Esc, so the entry is still waiting when the host gives up
    // and the run is left by the exception. The idle settings then stay as they were during
    // typing: the cursor stands at column 13, three characters past the start at column 10.
    try {
        edit_line(10, 5, 20, 10, 31, INPUT_ANY, 0);
    } catch (const PluginLeave&) {
    }
    EXPECT_EQ(cp437_to_utf8(l.host.screen.row_bytes(5).substr(9, 10)), "abc∙∙∙∙∙∙∙");
    EXPECT_EQ(editor_idle.settings.block_cursor, 0);
    EXPECT_EQ(editor_idle.settings.park_row, 5);
    EXPECT_EQ(editor_idle.settings.park_col, 13);
    // The footer was printed, and no block cursor at (79, 24).
    EXPECT_EQ(l.host.row_text(22).substr(10, 14), "Pelorand V1.01");
    EXPECT_NE(l.host.screen.cell(79, 24).ch, 0xDB);
    EXPECT_EQ(l.host.screen.cursor_column(), 13);
    EXPECT_EQ(l.host.screen.cursor_row(), 5);
}

// The second key must still be unread afterwards, which shows that wait_key takes exactly one.
// Code 31, which brings up the credit line in the lists, simply ends the wait here.
TEST(EditLine, WaitKeyTakesAnyKey) {
    for (uint8_t key : {uint8_t('x'), uint8_t(13), uint8_t(' '), uint8_t(31)}) {
        LineHost l;
        l.host.key(key, 2);
        l.host.key('y');
        wait_key();
        EXPECT_FALSE(l.host.script_done()) << int(key);
        EXPECT_EQ(l.host.row_text(22).substr(10, 14), "Pelorand V1.01");
        EXPECT_EQ(l.host.screen.cell(79, 24).ch, 0xDB);
    }
}

// The field has 26 bytes. "Oslo" writes four characters and a zero, leaving the other 21 bytes as
// "z"; the long text is cut to 25 characters so that its zero still fits in the last byte. The
// expected strings are given with their length because they contain a zero.
TEST(EditLine, StoringATextKeepsTheBytesPastItsEnd) {
    TestHost host;
    RecordText city = host.user.city();
    std::memset(city.data(), 'z', city.size());
    store_text(city, "Oslo");
    EXPECT_EQ(std::string(city.data(), city.size()), std::string("Oslo\0zzzzzzzzzzzzzzzzzzzzz", 26));
    store_text(city, "a text much longer than the field holds");
    EXPECT_EQ(std::string(city.data(), city.size()),
              std::string("a text much longer than t\0", 26));
}
