// The line input field: the window over the text, the modes, masking, Esc
// that puts everything back, and the park position while an animation runs.
#include "screen/line_input.h"

#include <gtest/gtest.h>

#include <clocale>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/plugin_entry.h"
#include "tests/support/test_host.h"

namespace {

// Holds the arguments of input_field with working defaults, so a test sets just what it changes.
// The default field is ten columns wide at column 22 of row 6 in colour 31, and the cursor columns
// expected below are counted from there: behind six letters the cursor waits at 22 + 6 = 28.
struct Field {
    std::string text;
    uint8_t col = 22, row = 6, max_len = 25, width = 10, attr = 31, fill = 0xF9;
    uint8_t clear_when_done = 0, mode = INPUT_ANY, mask = 0, allow_control = 0, exit_on_move = 0;
    // The idle context; the animation is off unless frames are given.
    std::vector<AnimFrame> frames;
    AnimControl control{0, 0};
    KeyPollSettings settings{0, 0, 0, 0, 0};
    uint32_t release = 0;
    AnimState state{0, 0, 0, 0};

    // Starts at a value that differs from the results expected below (0, 9, 13 and 27), so a run
    // that leaves it unwritten fails the comparison.
    uint8_t result = 0x55;
    bool left_run = false;

    // Runs input_field over the keys; the text comes back in `text`.
    void run(TestHost& host, const std::string& keys) {
        host.keys(keys);
        // The field edits its text in place, so it works on a copy in a buffer larger than any
        // max_len a uint8_t can hold. The X bytes behind the copied terminator would turn up in
        // `text` if an edit lengthened the text without ending it again.
        char buffer[300];
        std::memset(buffer, 'X', sizeof buffer);
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        try {
            input_field(buffer, &result, col, row, max_len, width, attr, fill, clear_when_done,
                        mode, mask, allow_control, exit_on_move, frames.data(), &control,
                        &settings, &release, &state);
        } catch (const PluginLeave&) {
            left_run = true;
        }
        // Copied back after a PluginLeave as well, because the exception is caught above.
        text = buffer;
    }
};

std::string quoted(const std::string& s) { return trace_quoted(s); }
std::string print_of(const std::string& s) { return "print " + quoted(s); }

// Characters 22.. of row 6 as stored (code page 437).
std::string field_cells(const TestHost& host, int count, int col = 22, int row = 6) {
    // Reads the cells of the screen rather than the trace, so a test can check what is left
    // standing as well as the calls that drew it. Bytes are kept as stored, and the default
    // position matches that of Field.
    std::string out;
    for (int c = col; c < col + count; ++c) out.push_back(char(host.screen.cell(c, row).ch));
    return out;
}

// The default fill character four times: what remains of ten columns behind the six letters of
// "Bergen".
const std::string DOTS4 = "\xF9\xF9\xF9\xF9";

class LineInput : public ::testing::Test {
protected:
    // The reset takes no host, so the key input state lives outside TestHost. Tests that build
    // further hosts therefore repeat the reset for each of them, or keys state from the run before
    // could carry over.
    void SetUp() override {
        reset_key_input_state();
        host.fixture_config();
    }
    TestHost host;
};

}  // namespace

TEST_F(LineInput, ShowsTheTextWithFillAndWaitsBehindIt) {
    Field f;
    f.text = "Bergen";
    f.run(host, "\r");
    // The order matters: position and colour first, then the text, then the fill for the remaining
    // 10 - 6 = 4 columns. The fill moves the cursor to the end of the field, so a second gotoxy
    // has to bring it back behind the text.
    std::vector<std::string> expected = {"gotoxy 22,6", "color 31", print_of("Bergen"),
                                         print_of(DOTS4), "gotoxy 28,6"};
    EXPECT_EQ(host.trace, expected);
    EXPECT_EQ(f.result, 13);
    EXPECT_EQ(f.text, "Bergen");
    EXPECT_EQ(field_cells(host, 10), "Bergen" + DOTS4);
    EXPECT_EQ(host.screen.cell(22, 6).attr, 31);
}

TEST_F(LineInput, AnEmptyTextShowsOnlyFillAndAFillOfZeroIsASpace) {
    Field f;
    f.fill = 0;
    f.width = 4;
    f.run(host, "\r");
    // No print call appears for the empty text, just the four columns of fill, and the cursor
    // returns to the first column of the field.
    std::vector<std::string> expected = {"gotoxy 22,6", "color 31", print_of("    "),
                                         "gotoxy 22,6"};
    EXPECT_EQ(host.trace, expected);
}

TEST_F(LineInput, AnInitialTextLongerThanMaxLenIsCutBeforeTheCopyForEsc) {
    Field f;
    // Nine characters against a max_len of 6: "xyz" is dropped before the copy is taken, so Esc
    // brings back "Bergen" and not the longer text. The field is still ten columns wide, which
    // leaves four columns of fill.
    f.text = "Bergenxyz";
    f.max_len = 6;
    f.run(host, "q\x1b");
    EXPECT_EQ(f.result, 27);
    EXPECT_EQ(f.text, "Bergen");
    EXPECT_EQ(host.trace_matching("putc").size(), 0u) << "a full text takes no key";
    EXPECT_EQ(field_cells(host, 10), "Bergen" + DOTS4);
}

TEST_F(LineInput, ALongerTextShowsItsLastWidthCharactersWithTheCursorBehind) {
    Field f;
    f.text = "Strandgaten 12";
    f.run(host, "\r");
    // The text has 14 characters and the field 10 columns, so the window starts at index 14 - 10 =
    // 4, the first "n". The cursor waits at 22 + 10 = 32, one column past the field, and the
    // eleventh cell read below shows that nothing was drawn there.
    std::vector<std::string> expected = {"gotoxy 22,6", "color 31", print_of("ndgaten 12"),
                                         "gotoxy 32,6"};
    EXPECT_EQ(host.trace, expected);
    EXPECT_EQ(field_cells(host, 11), "ndgaten 12 ");
}

TEST_F(LineInput, The36thCharacterOfA35ColumnFieldRedrawsTheLast35) {
    Field f;
    f.col = 5;
    f.max_len = 36;
    f.width = 35;
    f.text = "0123456789abcdefghijklmnopqrstuvwxy";  // 35
    f.run(host, "Z!\r");
    EXPECT_EQ(f.text, "0123456789abcdefghijklmnopqrstuvwxyZ");
    // The cursor is placed once before each wait for a key. "Z" is the 36th character, so the
    // window moves on by one and the whole field is printed again. The last two equal lines are
    // the wait that follows this redraw and the wait that follows the refused "!".
    std::vector<std::string> expected = {"gotoxy 5,6", "color 31",
                                         print_of("0123456789abcdefghijklmnopqrstuvwxy"),
                                         "gotoxy 40,6",
                                         "gotoxy 5,6",
                                         print_of("123456789abcdefghijklmnopqrstuvwxyZ"),
                                         "gotoxy 40,6",
                                         "gotoxy 40,6"};
    EXPECT_EQ(host.trace, expected) << "the 37th key is refused, nothing is drawn for it";
    EXPECT_EQ(field_cells(host, 35, 5), "123456789abcdefghijklmnopqrstuvwxyZ");
}

TEST_F(LineInput, BackspaceOnATextOneLongerThanTheFieldRedrawsFromTheFirstCharacter) {
    Field f;
    f.text = "abcdefghijk";  // 11 in 10 columns
    f.run(host, "\x08\r");
    EXPECT_EQ(f.text, "abcdefghij");
    // The 11 characters first show from "b" on. With 10 left the text fits again, so the window
    // returns to "a" and every column changes, which wiping a single cell could not do. The cursor
    // stays at 32 because the text still fills the field.
    std::vector<std::string> expected = {"gotoxy 22,6",        "color 31",
                                         print_of("bcdefghijk"), "gotoxy 32,6",
                                         "gotoxy 22,6",        print_of("abcdefghij"),
                                         "gotoxy 32,6"};
    EXPECT_EQ(host.trace, expected);
}

TEST_F(LineInput, BackspaceInAShorterTextWipesTheLastCellWithTheFill) {
    // `shown` is the byte expected on the screen. It equals the fill except for 0, which is drawn
    // as a space.
    struct Case {
        uint8_t fill;
        uint8_t shown;
    } cases[] = {{0xF9, 0xF9}, {'_', '_'}, {0, ' '}};
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        Field f;
        f.text = "abc";
        f.fill = c.fill;
        f.run(h, "\x08\r");
        EXPECT_EQ(f.text, "ab");
        // The last five lines start with the wait behind "abc" at column 25. Then putc 8 steps
        // back to 24, the fill character covers the "c" and moves the cursor on again, so one
        // gotoxy returns to 24. The other belongs to the wait for Enter.
        std::vector<std::string> tail(h.trace.end() - 5, h.trace.end());
        std::vector<std::string> expected = {"gotoxy 25,6", "putc 8",
                                             "putc " + std::to_string(c.shown), "gotoxy 24,6",
                                             "gotoxy 24,6"};
        EXPECT_EQ(tail, expected) << "fill " << int(c.fill);
        EXPECT_EQ(h.screen.cell(24, 6).ch, c.shown) << "fill " << int(c.fill);
    }
}

TEST_F(LineInput, BackspaceOnAnEmptyTextDoesNothing) {
    Field f;
    f.run(host, "\x08\x08\r");
    // No backspace may reach the screen here, as it would move the cursor out of the field and
    // wipe the cell to its left.
    EXPECT_EQ(host.trace_matching("putc").size(), 0u);
    EXPECT_EQ(f.text, "");
}

// The modes act on typed keys and leave the initial text alone: "ab" stays small in upper-case
// mode and "x-1" keeps its "x-" in digit mode. Capitalizing raises a letter at the start or after
// a space and does not lower the others, so "NEW YORK" stays as typed. An unknown mode such as 4
// or 0xFF takes no character, yet Enter still ends the input with 13.
TEST_F(LineInput, TheModesFilterAndConvert) {
    struct Case {
        uint8_t mode;
        const char* initial;
        const char* typed;
        const char* result;
    } cases[] = {
        {INPUT_ANY, "", "aZ9 !~\x7F", "aZ9 !~\x7F"},
        {INPUT_CAPITALIZE, "", "new york", "New York"},
        {INPUT_CAPITALIZE, "", "NEW YORK", "NEW YORK"},
        {INPUT_CAPITALIZE, "ab", "c d\x84", "abc D\x84"},
        {INPUT_CAPITALIZE, "ab ", "\x84x", "ab \x8Ex"},
        {INPUT_UPPER, "ab", "cd\x81\x94\x84z", "abCD\x9A\x99\x8EZ"},
        {INPUT_DIGITS, "x-1", "a5 b-9.", "x-159"},
        {INPUT_PASSWORD, "", "Pw 1", "Pw 1"},
        {4, "keep", "abc1", "keep"},
        {0x41, "", "abc1", ""},
        {0xFF, "", "abc1", ""},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        Field f;
        f.text = c.initial;
        f.mode = c.mode;
        f.run(h, std::string(c.typed) + "\r");
        EXPECT_EQ(f.text, c.result) << "mode " << int(c.mode) << " typed " << quoted(c.typed);
        EXPECT_EQ(f.result, 13) << "mode " << int(c.mode);
    }
}

TEST_F(LineInput, DigitsShowAnInitialTextUnchanged) {
    Field f;
    f.text = "12ab";
    f.mode = INPUT_DIGITS;
    f.run(host, "\r");
    EXPECT_EQ(field_cells(host, 4), "12ab");
}

TEST_F(LineInput, ControlCharactersNeedAllowControl) {
    // Four control codes sit between "a" and "z". Without allow_control they are dropped and the
    // input goes on, giving "az"; with it they are stored in the text like other characters.
    const std::string typed = "a\x01\x02\x1A\x1Fz\r";
    Field off;
    off.run(host, typed);
    EXPECT_EQ(off.text, "az");
    TestHost h;
    reset_key_input_state();
    Field on;
    on.allow_control = 1;
    on.run(h, typed);
    EXPECT_EQ(on.text, "a\x01\x02\x1A\x1Fz");
    EXPECT_EQ(on.result, 13) << "Enter keeps its meaning";
}

TEST_F(LineInput, ThePasswordDisplayShowsOnlyMaskCharacters) {
    Field f;
    f.mode = INPUT_PASSWORD;
    f.mask = '*';
    f.text = "abc";
    // The text goes from "abc" to "abcd", back to "abc" and "ab", then to "abx".
    f.run(host, "d\x08\x08x\r");
    EXPECT_EQ(f.text, "abx");
    EXPECT_EQ(field_cells(host, 10), "***" + std::string(7, '\xF9'));
    // In the trace 42 is the mask "*" and 249 the fill 0xF9. The typed "d" and "x" are echoed as
    // 42, so their own codes do not pass through the output calls. The cursor waits at 25, 26, 25,
    // 24 and 25, following the length of the text.
    std::vector<std::string> expected = {
        "gotoxy 22,6", "color 31",    print_of("***"), print_of(std::string(7, '\xF9')),
        "gotoxy 25,6", "putc 42",     "gotoxy 26,6",   "putc 8",
        "putc 249",    "gotoxy 25,6", "gotoxy 25,6",   "putc 8",
        "putc 249",    "gotoxy 24,6", "gotoxy 24,6",   "putc 42",
        "gotoxy 25,6"};
    EXPECT_EQ(host.trace, expected);
}

TEST_F(LineInput, TheMaskDefaultsToTheConfiguredOneAndZeroShowsTheText) {
    // In password mode the field's own mask comes first, then the configured one, and if both are
    // 0 the text is shown. Other modes ignore the mask. "pw" is drawn as the initial text and "d"
    // as an echo, so both ways of drawing have to agree on the character.
    struct Case {
        uint8_t mode, mask, configured;
        const char* shown;
    } cases[] = {
        {INPUT_PASSWORD, 0, '#', "###"},  {INPUT_PASSWORD, '+', '#', "+++"},
        {INPUT_PASSWORD, 0, 0, "pwd"},    {INPUT_ANY, '*', '#', "pwd"},
        {INPUT_PASSWORD, 15, '#', "\x0F\x0F\x0F"},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        h.fixture_config();
        h.config.set_mask_char(c.configured);
        Field f;
        f.mode = c.mode;
        f.mask = c.mask;
        f.width = 3;
        f.text = "pw";
        f.run(h, "d\r");
        EXPECT_EQ(field_cells(h, 3), c.shown)
            << "mode " << int(c.mode) << " mask " << int(c.mask) << " configured "
            << int(c.configured);
    }
}

TEST_F(LineInput, AMaskedTextLongerThanTheFieldShowsWidthMasks) {
    Field f;
    f.mode = INPUT_PASSWORD;
    f.mask = '*';
    f.width = 3;
    f.text = "abcdef";
    f.run(host, "\r");
    EXPECT_EQ(host.trace.at(2), print_of("***"));
    EXPECT_EQ(host.trace.at(3), "gotoxy 25,6");
}

TEST_F(LineInput, EscPutsTheTextAndTheScreenBack) {
    struct Case {
        uint8_t clear_when_done;
        std::string tail;
    } cases[] = {{0, DOTS4}, {1, "    "}};
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        Field f;
        f.text = "Bergen";
        f.clear_when_done = c.clear_when_done;
        // Two backspaces and six letters turn "Bergen" into "Bergxyzuvw", which fills all ten
        // columns. Esc therefore has to redraw the four columns behind the old text too, with the
        // fill or, under clear_when_done, with spaces.
        f.run(h, "\x08\x08xyzuvw\x1b");
        EXPECT_EQ(f.result, 27);
        EXPECT_EQ(f.text, "Bergen");
        EXPECT_EQ(field_cells(h, 10), "Bergen" + c.tail) << "clear " << int(c.clear_when_done);
        std::vector<std::string> tail(h.trace.end() - 3, h.trace.end());
        std::vector<std::string> expected = {"gotoxy 22,6", print_of("Bergen"),
                                             print_of(c.tail)};
        EXPECT_EQ(tail, expected) << "clear " << int(c.clear_when_done);
    }
}

TEST_F(LineInput, EscOnALongTextRedrawsItsLastWidthCharacters) {
    Field f;
    f.text = "Strandgaten 12";
    f.clear_when_done = 1;
    // Five backspaces leave nine characters, "Strandgat", which fit the field and show from the
    // first letter. Esc has to move the window back to the last ten characters of the old text as
    // well as restore the text.
    f.run(host, "\x08\x08\x08\x08\x08\x1b");
    EXPECT_EQ(f.text, "Strandgaten 12");
    EXPECT_EQ(field_cells(host, 11), "ndgaten 12 ");
}

TEST_F(LineInput, EnterWithClearWhenDoneLeavesSpacesBehindTheText) {
    Field f;
    f.text = "Bergen";
    f.clear_when_done = 1;
    f.run(host, "!\r");
    EXPECT_EQ(f.text, "Bergen!");
    std::vector<std::string> tail(host.trace.end() - 2, host.trace.end());
    // "Bergen!" has seven characters, so 10 - 7 = 3 spaces follow. The cursor already waits at 22
    // + 7 = 29, and the spaces are printed from there without another gotoxy.
    std::vector<std::string> expected = {"gotoxy 29,6", print_of("   ")};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(field_cells(host, 10), "Bergen!   ");

    TestHost h;
    reset_key_input_state();
    Field full;
    full.text = "0123456789";
    full.clear_when_done = 1;
    full.run(h, "\r");
    EXPECT_EQ(h.trace.back(), "gotoxy 32,6") << "a full field has nothing to clear";
}

TEST_F(LineInput, BadArgumentsDrawAndWriteNothing) {
    // Each row spoils one argument and keeps the others valid, so a failure names the check
    // concerned.
    struct Case {
        const char* what;
        uint8_t col, row, max_len, width, attr;
        bool null_text, null_result;
    } cases[] = {
        {"attr 0", 22, 6, 25, 10, 0, false, false},
        {"col 0", 0, 6, 25, 10, 31, false, false},
        {"row 0", 22, 0, 25, 10, 31, false, false},
        {"max_len 0", 22, 6, 0, 10, 31, false, false},
        {"width 0", 22, 6, 25, 0, 31, false, false},
        {"null text", 22, 6, 25, 10, 31, true, false},
        {"null result", 22, 6, 25, 10, 31, false, true},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        h.keys("x\r");
        // The text is longer than the max_len of 25 used in most rows, so cutting it before the
        // arguments are checked would show in the comparison below.
        char text[64] = "Bergenxyzxyzxyzxyzxyzxyzxyzxyz";
        uint8_t result = 0x55;
        input_field(c.null_text ? nullptr : text, c.null_result ? nullptr : &result, c.col, c.row,
                    c.max_len, c.width, c.attr, 0xF9, 1, INPUT_ANY, 0, 0, 0, nullptr, nullptr,
                    nullptr, nullptr, nullptr);
        EXPECT_TRUE(h.trace.empty()) << c.what;
        EXPECT_EQ(result, 0x55) << c.what;
        EXPECT_STREQ(text, "Bergenxyzxyzxyzxyzxyzxyzxyzxyz") << c.what;
        // Not one look at the keyboard is allowed: the queued "x" and Enter must be left for
        // whoever reads next.
        EXPECT_EQ(h.peek_calls, 0) << c.what;
    }
}

// The escape sequences begin with the same byte as Esc, so the field must tell them apart: a lone
// Esc would give 27. With exit_on_move they end the input with 0 and Tab with 9; without it they
// are ignored and typing goes on.
TEST_F(LineInput, MoveKeysEndTheInputOnlyWithExitOnMove) {
    struct Case {
        const char* keys;
        uint8_t result;
    } cases[] = {{"\t", 9},         {"\x1b[A", 0}, {"\x1b[B", 0}, {"\x1b[C", 0},
                 {"\x1b[D", 0},     {"\x1b[H", 0}, {"\x1b[K", 0}};
    for (const Case& c : cases) {
        TestHost h1;
        reset_key_input_state();
        Field on;
        on.text = "ab";
        on.exit_on_move = 1;
        on.run(h1, std::string(c.keys) + "x\r");
        EXPECT_EQ(on.result, c.result) << quoted(c.keys);
        EXPECT_EQ(on.text, "ab") << quoted(c.keys);
        // The "x" and Enter are still waiting, so the move key itself ended the input.
        EXPECT_FALSE(h1.script_done()) << quoted(c.keys);

        TestHost h2;
        reset_key_input_state();
        Field off;
        off.text = "ab";
        off.run(h2, std::string(c.keys) + "x\r");
        EXPECT_EQ(off.result, 13) << quoted(c.keys);
        EXPECT_EQ(off.text, "abx") << quoted(c.keys);
    }
}

TEST_F(LineInput, UpcaseChar) {
    struct Case {
        // Codes are 16 bits wide and those above 255 must pass unchanged. 0x181 has the low byte
        // 0x81, which alone would become 0x9A, so the conversion may not look at the low byte
        // only.
        uint16_t in, out;
    } cases[] = {{0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {'a', 'A'},      {'z', 'Z'},
                 {'A', 'A'},   {'1', '1'},   {0x8E, 0x8E}, {0x4800, 0x4800}, {0x100, 0x100},
                 {0x181, 0x181}, {0, 0},
                 // Other bytes above 127 stay, whatever the process locale.
                 {0xE1, 0xE1},  {0xA0, 0xA0}, {0xFF, 0xFF}};
    // Under a Latin-1 locale the C library would upper-case 0xE1 and 0xA0.
    const char* latin1 = std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
    // setlocale returns null where this locale is not installed; the cases are then checked under
    // the current one. EXPECT_EQ does not leave the test on a failure, so the locale is put back
    // below either way.
    for (const Case& c : cases) EXPECT_EQ(upcase_char(c.in), c.out) << "code " << c.in;
    if (latin1 != nullptr) std::setlocale(LC_CTYPE, "C");
}

TEST_F(LineInput, WhileAnAnimationRunsFramesParkOnTheTypingPosition) {
    Field f;
    f.text = "ab";
    f.frames = {{"%1,25%@7@X", 0}};
    f.control = {1, 0};
    f.settings = {0, 0, 79, 24, 1};
    host.keys("c", 3);
    host.keys("\r", 3);
    KeyPollSettings during{};
    size_t frame_lines = 0;
    // Looks at the settings in the middle of the run, when a frame puts out its "X" (88). Later
    // frames overwrite `during`, so it ends up with the state while the field waits for Enter
    // behind "abc": column 22 + 3 = 25.
    host.on_trace = [&](const std::string& line) {
        if (line == "putc 88") {
            ++frame_lines;
            during = f.settings;
        }
    };
    f.run(host, "");
    EXPECT_EQ(f.text, "abc");
    EXPECT_GE(frame_lines, 2u);
    EXPECT_EQ(during.park_col, 25) << "the typing column after 'c'";
    EXPECT_EQ(during.park_row, 6);
    EXPECT_EQ(during.block_cursor, 0);
    // The caller's park position and block cursor are borrowed for the length of the input and
    // must be back afterwards.
    EXPECT_EQ(f.settings.park_col, 79);
    EXPECT_EQ(f.settings.park_row, 24);
    EXPECT_EQ(f.settings.block_cursor, 1);

    // After a frame the cursor goes back to the field, and the field's
    // colour is set again before the echo.
    auto at = std::find(host.trace.begin(), host.trace.end(), "putc 99");
    ASSERT_NE(at, host.trace.end());
    EXPECT_EQ(*(at - 1), "color 31");
    auto frame = std::find(host.trace.begin(), host.trace.end(), "putc 88");
    ASSERT_NE(frame, host.trace.end());
    // The first frame runs while the text is still "ab", so the cursor returns to 22 + 2 = 24.
    // That is the cell where "c" is echoed, and its attribute must be the field's 31 and not a
    // colour left by the frame.
    EXPECT_EQ(*(frame + 1), "gotoxy 24,6");
    EXPECT_EQ(host.screen.cell(24, 6).attr, 31);
    EXPECT_EQ(host.trace_matching("color 112").size(), 0u) << "no block cursor in the field";
}
