// The terminal checked by its effect: random output calls, flushed at
// random points, decoded by an emulator of our own; the decoded screen and
// cursor must be the local screen as the character set shows it.
#include "term/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "term/charset_map.h"
#include "host/records.h"
#include "tests/support/screen_compare.h"
#include "tests/support/screen_script.h"
#include "term/terminal_decoder.h"

namespace {

using Mode = TerminalKind;

// Runs the same calls against a LocalScreen and a Terminal, feeds the bytes of each flush to a
// TerminalDecoder and compares what the decoder shows with the screen. The random tests do this
// for many scripts, modes and windows; the others fix a single rule, such as when a repaint is due
// or what a plain caller receives. The decoder has to see the flushes in order, because a flush
// may send only what changed since the one before. Screen cells are first mapped to what the
// mode's character set and flags can show.
ScreenCell expected_cell(const ScreenCell& cell, const Mode& mode) {
    return expected_cell(cell, mode.charset, mode.flags);
}

// Empty when the decoder shows the screen, else the first difference.
std::string compare(const TerminalDecoder& term, const LocalScreen& screen, const Mode& mode,
                    bool skip_corner = false) {
    // Cells are counted from 0 here, while the screen's cursor and the messages count from 1;
    // hence the -1 and +1 below.
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            if (skip_corner && r == 24 && c == 79) continue;
            ScreenCell want = expected_cell(screen.cell0(c, r), mode);
            ScreenCell got = term.cell0(c, r);
            // The cell under the cursor is marked for shows_cell because a terminal may draw the
            // cursor in that cell's foreground, so even a blank's colour can matter there.
            bool under_cursor = c == screen.cursor_column() - 1 && r == screen.cursor_row() - 1;
            if (!shows_cell(got, want, under_cursor)) {
                return "cell " + std::to_string(c + 1) + "," + std::to_string(r + 1) + ": want " +
                       std::to_string(want.ch) + "/" + std::to_string(want.attr) + ", got " +
                       std::to_string(got.ch) + "/" + std::to_string(got.attr);
            }
        }
    }
    // The cursor has to match even when the corner cell was skipped.
    if (term.col() != screen.cursor_column() - 1 || term.row() != screen.cursor_row() - 1) {
        return "cursor: want " + std::to_string(screen.cursor_column()) + "," +
               std::to_string(screen.cursor_row()) + ", got " + std::to_string(term.col() + 1) + "," +
               std::to_string(term.row() + 1);
    }
    // A flush may switch these modes for its own use but has to put them back, or the next flush
    // would start from a state it does not expect.
    if (!term.autowrap()) return "autowrap left off";
    if (term.insert_mode()) return "insert mode left on";
    if (!term.faults.empty()) return "fault: " + term.faults.front();
    return {};
}

// An entry joins a name for the messages, a character set and the user flags that choose the
// emulation.
const auto& kModes = kTerminalKinds;

}  // namespace

TEST(Terminal, RandomCallsDecodeToTheLocalScreen) {
    for (const Mode& mode : kModes) {
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            // Screen, terminal and decoder live through the whole script, so a wrong idea of what
            // the caller sees after one flush shows up in a later one.
            LocalScreen screen;
            Terminal terminal(mode.charset, false);
            TerminalDecoder term(mode.charset == Charset::Utf8);
            auto script = random_screen_script(seed, 400);
            size_t step_index = 0;
            for (const ScreenStep& step : script) {
                apply_step(step, screen, &terminal);
                ++step_index;
                // Between flushes the decoder lags behind the screen, so only a flush is a fair
                // moment to compare.
                if (step.kind != ScreenStep::Flush) continue;
                std::string bytes;
                terminal.flush(screen, mode.flags, bytes);
                term.feed(bytes);
                std::string diff = compare(term, screen, mode);
                if (!diff.empty()) {
                    std::string context;
                    // The last eight steps at most: with step_index 11 the loop prints script[3]
                    // to script[10]. The test for more than 8 keeps the unsigned subtraction from
                    // wrapping round.
                    for (size_t k = step_index > 8 ? step_index - 8 : 0; k < step_index; ++k) {
                        context += "  " + describe(script[k]) + "\n";
                    }
                    // FAIL leaves the test at once; differences after the first would mostly be
                    // its consequences.
                    FAIL() << mode.name << ", seed " << seed << ", step " << step_index << ": " << diff
                           << "\nlast steps:\n" << context << term.dump();
                }
            }
        }
    }
}

namespace {

using Window = WindowSize;
const auto& kWindows = kCallerWindows;

// One window in eight is tiny, 2 to 12 columns by 1 to 6 rows; the others run from 20 x 8 to 160 x
// 60, so they fall on both sides of the form's 80 x 25. The braces fix the order of the draws,
// columns before rows.
Window random_window(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    if (pick(0, 7) == 0) return {pick(2, 12), pick(1, 6)};
    return {pick(20, 160), pick(8, 60)};
}

}  // namespace

TEST(Terminal, AnyWindowShowsTheFormAtItsTopLeft) {
    // Every emulation and character set, terminals that wrap at once and
    // ones that defer the wrap, in windows of the usual sizes and of random
    // ones, resized and repainted at random flushes; at every flush a
    // terminal that erases in the current colour and one that erases in
    // black are compared with the screen and with each other.
    std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    modes.push_back({"avatar without ansi", Charset::Cp437, UF_AVATAR});
    for (size_t m = 0; m < modes.size(); ++m) {
        const Mode& mode = modes[m];
        for (DecoderWrap wrap : {DecoderWrap::Immediate, DecoderWrap::Deferred}) {
            // One generator serves all the windows and seeds of a mode and wrap. A failure
            // therefore depends on the draws made before it, and running its seed alone may not
            // bring it back.
            std::mt19937 rng(uint32_t(m * 2) + uint32_t(wrap));
            std::vector<Window> windows(std::begin(kWindows), std::end(kWindows));
            // The random windows come after the fixed ones, so an index below std::size(kWindows)
            // marks a fixed one further down.
            for (int i = 0; i < 4; ++i) windows.push_back(random_window(rng));
            for (size_t w = 0; w < windows.size(); ++w) {
                for (uint32_t seed = 1; seed <= 6; ++seed) {
                    // A copy, since a resize changes it while the next seed has to start from the
                    // listed size again.
                    Window window = windows[w];
                    LocalScreen screen;
                    Terminal terminal(mode.charset, false);
                    terminal.set_window(window.cols, window.rows);
                    bool utf8 = mode.charset == Charset::Utf8;
                    // Both decoders get the same bytes and differ only in the colour an erase
                    // leaves behind, so output that relies on one kind of erase sets them apart.
                    TerminalDecoder in_colour(utf8, {window.cols, window.rows, wrap, DecoderErase::InColour});
                    TerminalDecoder in_black(utf8, {window.cols, window.rows, wrap, DecoderErase::InBlack});
                    // The stride keeps the scripts of different seeds apart: seed 1 in window 2
                    // uses 7921, seed 2 in window 0 uses 15838.
                    auto script = random_screen_script(seed * 7919 + uint32_t(w), 300);
                    std::string history;
                    for (size_t i = 0; i < script.size(); ++i) {
                        apply_step(script[i], screen, &terminal);
                        if (script[i].kind != ScreenStep::Flush) continue;
                        // Of 30 values 0 resizes and 1 repaints, so either happens at about one
                        // flush in thirty.
                        int event = std::uniform_int_distribution<int>(0, 29)(rng);
                        if (event == 0) {
                            // A fixed window changes to a fixed one and a random one to a random
                            // one. The draw may give the same size again.
                            window = w < std::size(kWindows) ? kWindows[rng() % std::size(kWindows)]
                                                             : random_window(rng);
                            // The terminal and both decoders have to learn the size before the
                            // flush, or the bytes would be made for one window and read in
                            // another.
                            terminal.set_window(window.cols, window.rows);
                            in_colour.resize(window.cols, window.rows);
                            in_black.resize(window.cols, window.rows);
                            history += " resized to " + std::to_string(window.cols) + "x" + std::to_string(window.rows) +
                                       " at step " + std::to_string(i + 1) + ";";
                        } else if (event == 1) {
                            // The decoders keep their contents, so the repaint has to come out
                            // right over a screen that is already filled.
                            terminal.invalidate();
                            history += " repainted at step " + std::to_string(i + 1) + ";";
                        }
                        std::string bytes;
                        terminal.flush(screen, mode.flags, bytes);
                        // Reset before the feed, so that the count covers this flush alone.
                        in_colour.scrolls = 0;
                        in_colour.feed(bytes);
                        in_black.feed(bytes);
                        // Only the decoder that erases in colour is held against the screen; the
                        // other is then held against it, which carries the result over.
                        std::string diff = compare_window(in_colour, screen, mode.charset, mode.flags);
                        if (diff.empty()) diff = compare_erase_modes(in_colour, in_black);
                        ASSERT_EQ(diff, "") << mode.name << ", " << describe(in_colour.mode()) << ", seed " << seed
                                            << ", step " << i + 1 << ";" << history << "\n" << in_colour.dump();
                    }
                }
            }
        }
    }
}

TEST(Terminal, OnlyTheCodesOfTheEmulation) {
    // ANSI never sends an AVATAR code, AVATAR never an ANSI one (but the
    // autowrap switch where plain AVT/0 has to write the corner).
    for (const Mode& mode : kModes) {
        // One decoder serves all the seeds of a mode, since only the set of codes it has seen
        // counts here; the screens are not compared.
        TerminalDecoder term(mode.charset == Charset::Utf8);
        for (uint32_t seed = 100; seed < 120; ++seed) {
            LocalScreen screen;
            Terminal terminal(mode.charset, false);
            for (const ScreenStep& step : random_screen_script(seed, 300)) {
                apply_step(step, screen, &terminal);
                if (step.kind != ScreenStep::Flush) continue;
                std::string bytes;
                terminal.flush(screen, mode.flags, bytes);
                term.feed(bytes);
            }
        }
        Emulation emulation = emulation_for_flags(mode.flags);
        for (const std::string& code : term.codes_seen) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            bool ansi = code.rfind("CSI", 0) == 0 || code.rfind("SGR", 0) == 0;
            bool avatar = code[0] == '^' && code != "^L";
            if (emulation == Emulation::Ansi) {
                EXPECT_FALSE(avatar || code == "^L") << mode.name << ": " << code;
            } else if (emulation == Emulation::AvatarPlus) {
                EXPECT_FALSE(ansi) << mode.name << ": " << code;
            } else {
                // Plain AVATAR may use two ANSI codes, autowrap off and on, and no others.
                EXPECT_TRUE(!ansi || code == "CSI ?7l" || code == "CSI ?7h") << mode.name << ": " << code;
            }
        }
    }
}

TEST(Terminal, PlainAvatarWithoutAnsiLeavesOnlyTheCorner) {
    // Without UF_ANSI the autowrap switch may not be sent, so nothing can keep a character in the
    // last cell from scrolling the screen.
    Mode mode{"avatar only", Charset::Cp437, UF_AVATAR};
    for (uint32_t seed = 200; seed < 230; ++seed) {
        LocalScreen screen;
        Terminal terminal(mode.charset, false);
        TerminalDecoder term(false);
        for (const ScreenStep& step : random_screen_script(seed, 300)) {
            apply_step(step, screen, &terminal);
            if (step.kind != ScreenStep::Flush) continue;
            std::string bytes;
            terminal.flush(screen, mode.flags, bytes);
            term.feed(bytes);
            // The last argument leaves out cell 80,25 only; the other cells and the cursor still
            // have to match.
            std::string diff = compare(term, screen, mode, true);
            ASSERT_EQ(diff, "") << "seed " << seed;
            EXPECT_EQ(term.codes_seen.count("CSI ?7l"), 0u);
        }
    }
}

TEST(Terminal, NothingChangedSendsNothing) {
    for (const Mode& mode : kModes) {
        LocalScreen screen;
        Terminal terminal(mode.charset, false);
        // The flush steps of the script send nothing here, so the first flush below has all the
        // changes to carry.
        for (const ScreenStep& step : random_screen_script(7, 200)) apply_step(step, screen, &terminal);
        std::string first;
        terminal.flush(screen, mode.flags, first);
        EXPECT_FALSE(first.empty()) << mode.name;
        // Never cleared before the later flush, so both checks need it to stay empty.
        std::string second;
        terminal.flush(screen, mode.flags, second);
        EXPECT_EQ(second.size(), 0u) << mode.name;
        // Moves that end where they started, and a colour that prints
        // nothing, change nothing either.
        int col = screen.cursor_column(), row = screen.cursor_row();
        screen.gotoxy(1, 1);
        screen.gotoxy(col, row);
        // A colour set on its own affects only what is printed later; sending it now would waste
        // bytes.
        screen.set_color(0x4E);
        terminal.flush(screen, mode.flags, second);
        EXPECT_EQ(second.size(), 0u) << mode.name;
    }
}

TEST(Terminal, RepaintsOnAChangeOfEmulationCharsetOrConnection) {
    struct Case {
        const char* name;
        uint32_t before;
        uint32_t after;
        bool invalidate;
    };
    const Case cases[] = {
        {"ansi to avatar", UF_ANSI, UF_ANSI | UF_AVATAR, false},
        {"avatar to avatar/plus", UF_ANSI | UF_AVATAR, UF_ANSI | UF_AVATAR | UF_AVATAR_PLUS, false},
        {"avatar/plus to ansi", UF_AVATAR_PLUS | UF_ANSI, UF_ANSI, false},
        {"ibm graphics off", UF_ANSI, UF_ANSI | UF_NO_IBM, false},
        {"tty to ansi", 0, UF_ANSI, false},
        {"new connection", UF_ANSI, UF_ANSI, true},
        {"hot keys changes nothing", UF_ANSI, UF_ANSI | UF_HOT_KEYS, false},
    };
    for (const Case& c : cases) {
        LocalScreen screen;
        Terminal terminal(Charset::Cp437, false);
        screen.gotoxy(10, 5);
        screen.write("Hello", 5);
        std::string bytes;
        terminal.flush(screen, c.before, bytes);
        if (c.invalidate) terminal.invalidate();
        // A terminal that was scribbled on: only a repaint puts it right.
        TerminalDecoder term(false);
        // This decoder never saw the first flush. Unless the second one repaints, the stray text
        // stays.
        term.feed("\x1b[5;5Hgarbage");
        bytes.clear();
        terminal.flush(screen, c.after, bytes);
        term.feed(bytes);
        // Cell 4,4 counted from 0 is where the "g" landed at 5;5. The form is blank there, as
        // "Hello" starts in column 10, so a space proves a repaint.
        bool repainted = term.cell0(4, 4).ch == ' ';
        // Hot keys do not alter what is shown, so that flag is masked out: UF_ANSI against UF_ANSI
        // | UF_HOT_KEYS comes out equal and expects no repaint. With equal flags only the
        // invalidation counts.
        bool expect = c.before != c.after ? (c.after & ~UF_HOT_KEYS) != (c.before & ~UF_HOT_KEYS) : c.invalidate;
        EXPECT_EQ(repainted, expect) << c.name;
        if (expect) {
            Mode mode{c.name, Charset::Cp437, c.after};
            EXPECT_EQ(compare(term, screen, mode), "") << c.name;
        } else {
            // Without a repaint there is nothing to send, as the screen itself did not change.
            EXPECT_TRUE(bytes.empty()) << c.name;
        }
    }
}

TEST(Terminal, ANewWindowSizeRepaints) {
    struct Case {
        const char* name;
        Window before;
        Window after;
        Window taken;  // what the terminal takes the new size as
        bool repaint;
    };
    const Case cases[] = {
        {"larger", {80, 25}, {100, 30}, {100, 30}, true},
        {"smaller", {80, 25}, {60, 25}, {60, 25}, true},
        {"one row less", {80, 25}, {80, 24}, {80, 24}, true},
        {"the same", {100, 30}, {100, 30}, {100, 30}, false},
        {"no size reported is 80 x 25", {80, 25}, {0, 0}, {80, 25}, false},
        {"no size after a size", {100, 30}, {0, 0}, {80, 25}, true},
        {"one column is two", {80, 25}, {1, 10}, {2, 10}, true},
    };
    for (const Case& c : cases) {
        LocalScreen screen;
        Terminal terminal(Charset::Cp437, false);
        terminal.set_window(c.before.cols, c.before.rows);
        // The text starts in column 2 to leave the top left cell blank, where the "x" is scribbled
        // below.
        screen.gotoxy(2, 1);
        screen.write("Hi", 2);
        std::string bytes;
        terminal.flush(screen, UF_ANSI, bytes);
        terminal.set_window(c.after.cols, c.after.rows);
        // The size is settled in set_window, before any flush: 0 x 0 is taken as 80 x 25, and 1 x
        // 10 as 2 x 10. A repaint depends on the size taken, so 0 x 0 after 80 x 25 causes none.
        EXPECT_EQ(terminal.window_cols(), c.taken.cols) << c.name;
        EXPECT_EQ(terminal.window_rows(), c.taken.rows) << c.name;
        // A terminal that was scribbled on: only a repaint puts it right.
        TerminalDecoder term(false, {c.taken.cols, c.taken.rows});
        term.feed("\x1b[1;1Hx");
        bytes.clear();
        terminal.flush(screen, UF_ANSI, bytes);
        term.feed(bytes);
        EXPECT_EQ(term.cell0(0, 0).ch == ' ', c.repaint) << c.name;
        if (c.repaint) {
            EXPECT_EQ(compare_window(term, screen, Charset::Cp437, UF_ANSI), "") << c.name;
        } else {
            EXPECT_EQ(bytes, "") << c.name;
        }
    }
}

TEST(Terminal, ConsoleIsAlwaysAnsi) {
    const uint32_t flag_sets[] = {0, UF_AVATAR, UF_AVATAR_PLUS, UF_NO_IBM, UF_ANSI | UF_AVATAR | UF_NO_IBM};
    for (Charset charset : {Charset::Cp437, Charset::Utf8}) {
        for (uint32_t flags : flag_sets) {
            LocalScreen screen;
            Terminal console(charset, true);
            // This one is flushed with UF_ANSI throughout and is not passed to apply_step. Equal
            // bytes show that neither the caller's flags nor the printed stream affects a console.
            Terminal reference(charset, true);
            TerminalDecoder term(charset == Charset::Utf8);
            for (const ScreenStep& step : random_screen_script(flags + 11, 200)) {
                apply_step(step, screen, &console);
                if (step.kind != ScreenStep::Flush) continue;
                std::string bytes, ansi;
                console.flush(screen, flags, bytes);
                reference.flush(screen, UF_ANSI, ansi);
                EXPECT_EQ(bytes, ansi) << "flags " << flags;
                term.feed(bytes);
            }
            Mode mode{"console", charset, UF_ANSI};
            // Compared after the whole script, so this holds only if nothing on the screen changes
            // after its last flush.
            EXPECT_EQ(compare(term, screen, mode), "") << "flags " << flags;
            // ^V^H is AVATAR's cursor move.
            EXPECT_EQ(term.codes_seen.count("^V^H"), 0u);
        }
    }
}

TEST(Terminal, TtyGetsThePrintedStream) {
    LocalScreen screen;
    Terminal terminal(Charset::Cp437, false);
    // The escape comes out as 0x11, another arrow of code page 437, so printed text cannot start a
    // control sequence at the caller's end. The form feed is dropped unless its switch is on.
    const std::string text = std::string("Hi\x1b\x7f\x81\r\n\b\a") + "\f" + "x";
    screen.gotoxy(30, 10);  // moves are not part of a plain stream
    screen.write(text.data(), text.size());
    // The plain stream is made from this call, not from the screen: the second round prints
    // without touching the screen and its text still goes out.
    terminal.printed(text.data(), text.size());
    std::string bytes;
    terminal.flush(screen, 0, bytes);
    EXPECT_EQ(bytes, "Hi\x11\x7f\x81\r\n\b\ax");
    // With the clear-screen switch on, the form feed goes out too.
    terminal.printed(text.data(), text.size());
    bytes.clear();
    terminal.flush(screen, UF_CLEAR_SCREEN, bytes);
    EXPECT_EQ(bytes, "Hi\x11\x7f\x81\r\n\b\a\fx");
    // Nothing printed, nothing sent.
    bytes.clear();
    // A flush uses up the printed text, so it is not sent twice.
    terminal.flush(screen, 0, bytes);
    EXPECT_EQ(bytes, "");
}

TEST(Terminal, TtyInUtf8AndSevenBit) {
    struct Case {
        Charset charset;
        uint32_t flags;
        const char* want;
    };
    const Case cases[] = {
        {Charset::Utf8, 0, "\xe2\x94\x8c\xe2\x94\x80\xc3\xbc\xe2\x98\xba\r\n"},
        {Charset::Utf8, UF_NO_IBM, "+-u?\r\n"},
        {Charset::Cp437, UF_NO_IBM, "+-u?\r\n"},
    };
    for (const Case& c : cases) {
        LocalScreen screen;
        Terminal terminal(c.charset, false);
        const char text[] = "\xda\xc4\x81\x01\n";
        // The length leaves out the array's closing zero. The five bytes are a box corner, a line,
        // a u with umlaut, a smiling face and a newline. With UF_NO_IBM they become "+-u?" and CR
        // LF even for a UTF-8 caller, the question mark standing in where no ASCII character looks
        // alike.
        terminal.printed(text, 5);
        std::string bytes;
        terminal.flush(screen, c.flags, bytes);
        EXPECT_EQ(bytes, c.want) << "flags " << c.flags;
    }
}

// The strongest flag wins: AVATAR/Plus before AVATAR before ANSI. AVATAR/Plus needs no UF_AVATAR
// beside it, and flags that only alter the text leave a caller on the plain stream.
TEST(Terminal, EmulationFollowsThePrecedenceOfTheFlags) {
    EXPECT_EQ(emulation_for_flags(0), Emulation::Tty);
    EXPECT_EQ(emulation_for_flags(UF_CLEAR_SCREEN | UF_NO_IBM), Emulation::Tty);
    EXPECT_EQ(emulation_for_flags(UF_ANSI), Emulation::Ansi);
    EXPECT_EQ(emulation_for_flags(UF_AVATAR), Emulation::Avatar);
    EXPECT_EQ(emulation_for_flags(UF_ANSI | UF_AVATAR), Emulation::Avatar);
    EXPECT_EQ(emulation_for_flags(UF_AVATAR_PLUS), Emulation::AvatarPlus);
    EXPECT_EQ(emulation_for_flags(UF_ANSI | UF_AVATAR | UF_AVATAR_PLUS), Emulation::AvatarPlus);
}

TEST(Terminal, ACornerPlainAvatarCouldNotSendFollowsOnceAnsiIsOn) {
    LocalScreen screen;
    Terminal terminal(Charset::Cp437, false);
    TerminalDecoder term(false);
    // A marker in the top left cell: writing the corner carelessly would scroll it away.
    screen.put('T');
    screen.gotoxy(80, 25);
    screen.put('Q');
    std::string bytes;
    terminal.flush(screen, UF_AVATAR, bytes);
    term.feed(bytes);
    EXPECT_EQ(term.cell0(0, 0).ch, 'T');  // nothing scrolled
    EXPECT_NE(term.cell0(79, 24).ch, 'Q');
    bytes.clear();
    // The missing corner is not tried again at every flush while it still cannot be sent.
    terminal.flush(screen, UF_AVATAR, bytes);
    EXPECT_EQ(bytes, "");
    // The emulation is still AVATAR, but now the autowrap switch is allowed and the held-back
    // corner goes out.
    terminal.flush(screen, UF_AVATAR | UF_ANSI, bytes);
    term.feed(bytes);
    EXPECT_EQ(term.cell0(79, 24).ch, 'Q');
}

// A notice goes over what the caller's terminal shows, not over the local
// screen: on the form's last row inside the window, as much of it as fits,
// in every emulation, character set and window; `shown` is then what the
// terminal shows.  A plain terminal gets it as a line of its own, and what
// was printed since the last flush only at the next flush.
TEST(Terminal, ANoticeGoesOverWhatTheTerminalShows) {
    const std::string text = "Your changes could not be saved. The call ends now.";
    for (const Mode& mode : kModes) {
        for (const WindowSize& window : kCallerWindows) {
            std::string name = std::string(mode.name) + " in " + std::to_string(window.cols) + "x" +
                               std::to_string(window.rows);
            LocalScreen screen;
            Terminal terminal(mode.charset, false);
            terminal.set_window(window.cols, window.rows);
            TerminalDecoder term(mode.charset == Charset::Utf8, {window.cols, window.rows});
            screen.gotoxy(1, 1);
            screen.write("City: Bergen", 12);
            std::string bytes;
            terminal.flush(screen, mode.flags, bytes);
            term.feed(bytes);

            // Changed on the local screen but not flushed. "Oslo" and two blanks cover "Bergen"
            // exactly, so a notice drawn from the local screen would give itself away in the first
            // row.
            screen.gotoxy(7, 1);
            screen.write("Oslo  ", 6);
            bytes.clear();
            LocalScreen shown;
            ASSERT_TRUE(terminal.notice(text, mode.flags, bytes, shown)) << name;
            term.feed(bytes);
            EXPECT_EQ(compare_window(term, shown, mode.charset, mode.flags), "") << name;
            std::string first;
            // Reads twelve columns of the top row, so the windows must be at least that wide and
            // have a second row for the notice.
            for (int c = 0; c < 12; ++c) first += char(term.cell0(c, 0).ch);
            EXPECT_EQ(first, "City: Bergen") << name;
            // A window of 24 rows puts the notice on row 24, one of 60 rows on row 25, the last of
            // the form.
            int row = std::min(window.rows, LocalScreen::ROWS);
            // The last column stays free: of the 51 characters a window 40 columns wide shows 39,
            // one of 80 columns shows them all.
            size_t fits = std::min(text.size(), size_t(std::min(window.cols, LocalScreen::COLS) - 1));
            std::string last;
            for (size_t c = 0; c < fits; ++c) last += char(term.cell0(int(c), row - 1).ch);
            EXPECT_EQ(last, text.substr(0, fits)) << name;
        }
    }

    Terminal plain(Charset::Utf8, false);
    LocalScreen screen;
    std::string bytes;
    plain.printed("City: Bergen\n", 13);
    plain.flush(screen, 0, bytes);
    plain.printed("City: Oslo\n", 11);
    bytes.clear();
    LocalScreen shown;
    // False tells that the notice went out as a line and not over a screen.
    EXPECT_FALSE(plain.notice(text, 0, bytes, shown));
    EXPECT_EQ(bytes, "\r\n" + text + "\r\n");
    bytes.clear();
    // "City: Oslo" was waiting when the notice went out and has to survive it, coming once and
    // after it.
    plain.flush(screen, 0, bytes);
    EXPECT_EQ(bytes, "City: Oslo\r\n");
}
