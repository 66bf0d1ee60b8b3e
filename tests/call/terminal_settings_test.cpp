// Menu entry T over a scripted line: each choice, its effect on the bytes
// the caller gets from the test pattern on, kept for the next call or
// given back after 15 seconds without a Y.
#include "call/terminal_settings.h"

#include <gtest/gtest.h>

#include "tests/call/call_fixture.h"
#include "tests/support/printable_bytes.h"

namespace {

// In code page 437 each box glyph takes one byte, in UTF-8 three. The two strings share no byte
// value, so a search for one cannot match inside the other, and finding either shows which
// encoding was sent.
constexpr const char* BOX_CP437 = "\xC9\xCD\xCD\xCD\xCB";
constexpr const char* BOX_UTF8 = "\xE2\x95\x94\xE2\x95\x90";  // ╔═

// With `choosable` false the line keeps its own character set, whatever the caller picks. The
// clock is not set here; each test points `options.clock` at its own system's clock before the
// call.
CallOptions telnet_line(bool choosable = true) {
    CallOptions options = telnet_options();
    options.line_name = "telnet";
    options.ansi = true;
    options.charset_choosable = choosable;
    return options;
}

// Anna with ANSI, as a caller who can see the pattern.
void with_ansi(TestSystem& s) {
    // This is a copy of the stored record, so the flags reach the login only through the save
    // below. The user must exist, as the result of `find` is dereferenced unchecked.
    UserRecord anna = *s.system->store->find("anna berg");
    anna.set_user_flags(UF_ANSI | UF_CLEAR_SCREEN);
    s.system->store->save(anna);
}

// Puts the login and menu choice T in front of `rest`. The prefix ends at the first "Enter keeps
// it:", the character set question, so `rest` has to begin with the answer to it.
std::vector<ScriptStep> to_settings(std::vector<ScriptStep> rest) {
    std::vector<ScriptStep> script{see("Name:"), type("Anna Berg\r"), see("Password:"),
                                   type("Tulpe7\r"), see("Your choice:"), type("T"),
                                   see("Enter keeps it:")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// What the caller got after the test pattern's title.
std::string after_pattern(const ScriptedLine& line) {
    // Searches the raw bytes, since the tests tell the encodings apart by them. Without a title
    // the result is empty, which would satisfy a check that something is absent; pair such a check
    // with one that something is present.
    size_t at = line.raw().find("Test pattern");
    return at == std::string::npos ? "" : line.raw().substr(at);
}

}  // namespace

TEST(TerminalSettings, AChosenCharsetAndWindowWinFromTheNextScreenAndAtTheNextCall) {
    TestSystem s;
    with_ansi(s);
    Terminal terminal(Charset::Utf8, false);
    // Choices are single keys without Enter, while the columns and rows are numbers ended by "\r".
    ScriptedLine line(to_settings({type("2"), see("Enter keeps it:"), type("f"),
                                   see("Columns"), type("100\r"), see("Rows"), type("30\r"),
                                   see("Keep these settings (Y/N)?"), type("y"),
                                   see("Terminal settings kept."), see("Your choice:"),
                                   type("G"), see("Goodbye!")}),
                      &s.clock, TELNET_WINDOW);
    CallOptions options = telnet_line();
    options.clock = &s.clock;
    run_call(*s.system, line, terminal, options);
    // A script that stopped early would make the later checks misleading, so the test ends here
    // and prints the line's report.
    ASSERT_TRUE(line.done()) << line.report();
    std::string pattern = after_pattern(line);
    EXPECT_NE(pattern.find(BOX_CP437), std::string::npos) << printable_bytes(pattern);
    EXPECT_EQ(pattern.find(BOX_UTF8), std::string::npos);
    EXPECT_EQ(s.system->store->terminal_choice("anna berg"),
              (TerminalChoice{CharsetChoice::Cp437, true}));
    // Fetched again after the call, because a copy taken earlier would not show the new size. The
    // size is kept in the user record, the character set in the store's terminal choice.
    UserRecord anna = *s.system->store->find("anna berg");
    EXPECT_EQ(anna.screen_width(), 100);
    EXPECT_EQ(anna.screen_length(), 30);
    EXPECT_NE(all_of(s.log_lines()).find("Terminal settings of Anna Berg: code page 437, window "
                                         "100 x 30"),
              std::string::npos);

    // The next call, probed as UTF-8 in another window, is code page 437
    // in 100 x 30 from the login on.
    Terminal next_terminal(Charset::Utf8, false);
    // Enter at both questions leaves everything as it was, so no Y/N question follows. The line's
    // 132 x 50 differs from the kept 100 x 30, so the sizes checked below cannot come from the
    // line.
    ScriptedLine next({see("Name:"), type("Anna Berg\r"), see("Password:"), type("Tulpe7\r"),
                       see("Your choice:"), type("T"), see("Enter keeps it:"), type("\r"),
                       see("Enter keeps it:"), type("\r"), see("Nothing was changed."),
                       see("Your choice:"), type("G"), see("Goodbye!")},
                      &s.clock, WindowSize(132, 50));
    run_call(*s.system, next, next_terminal, options);
    ASSERT_TRUE(next.done()) << next.report();
    EXPECT_EQ(next_terminal.charset(), Charset::Cp437);
    EXPECT_EQ(next_terminal.window_cols(), 100);
    EXPECT_EQ(next_terminal.window_rows(), 30);
    EXPECT_NE(next.seen().find("Character set: code page 437"), std::string::npos);
    EXPECT_NE(next.seen().find("Window: 100 x 30"), std::string::npos);
    EXPECT_NE(all_of(s.log_lines()).find("Terminal settings of Anna Berg: code page 437, window "
                                         "100 x 30"),
              std::string::npos)
        << "named in the log at the login";
}

TEST(TerminalSettings, WithoutAYInFifteenSecondsTheOldSettingsComeBack) {
    TestSystem s;
    with_ansi(s);
    Terminal terminal(Charset::Cp437, false);
    // Nothing is typed after the Y/N question: the script just waits for the message that the old
    // settings are back.
    ScriptedLine line(to_settings({type("3"), see("Enter keeps it:"), type("\r"),
                                   see("Keep these settings (Y/N)?"),
                                   see("Back to the settings before."), see("Your choice:"),
                                   type("G"), see("Goodbye!")}),
                      &s.clock);
    CallOptions options = telnet_line();
    // The script and the call share this clock, so the 15 seconds pass on it.
    options.clock = &s.clock;
    run_call(*s.system, line, terminal, options);
    ASSERT_TRUE(line.done()) << line.report();
    // The terminal starts and ends in code page 437, so UTF-8 box bytes can come only from the
    // trial in between.
    EXPECT_NE(after_pattern(line).find(BOX_UTF8), std::string::npos) << "UTF-8 while it was tried";
    EXPECT_EQ(terminal.charset(), Charset::Cp437) << "and back";
    // A choice that timed out leaves the stored one at its default.
    EXPECT_EQ(s.system->store->terminal_choice("anna berg"), TerminalChoice{});
    EXPECT_NE(line.seen().find("[pause"), std::string::npos) << "the wait, on the call's clock";
}

TEST(TerminalSettings, SevenBitIsTheIbmSwitchAndAFixedLineCharsetStays) {
    TestSystem s;
    with_ansi(s);
    Terminal terminal(Charset::Utf8, false);
    // Two visits in one call: 7-bit is chosen and kept first, then code page 437, which brings the
    // notice that the line's set is fixed but can still be kept with "y".
    ScriptedLine line(to_settings({type("4"), see("Enter keeps it:"), type("\r"),
                                   see("Keep these settings (Y/N)?"), type("Y"),
                                   see("Terminal settings kept."), see("Your choice:"), type("T"),
                                   see("Character set: 7-bit"), see("Enter keeps it:"), type("2"),
                                   see("The sysop fixes the character set of this line"),
                                   see("Enter keeps it:"), type("\r"), see("(Y/N)?"), type("y"),
                                   see("Your choice:"), type("G"), see("Goodbye!")}),
                      &s.clock);
    CallOptions options = telnet_line(/*choosable=*/false);
    options.clock = &s.clock;
    run_call(*s.system, line, terminal, options);
    ASSERT_TRUE(line.done()) << line.report();
    std::string raw = line.raw();
    size_t first = raw.find("Test pattern");
    // Starting at `first + 1` skips the title already found. Had there been none, `npos + 1` wraps
    // to 0 and this search fails too, so the one assertion below covers both titles.
    size_t second = raw.find("Test pattern", first + 1);
    ASSERT_NE(second, std::string::npos);
    std::string seven = raw.substr(first, second - first);
    // The bytes are read as unsigned because a signed char would make 0xC9 negative, and it would
    // pass as below 0x80. The slice runs up to the second title, so the menu and prompts in
    // between must be 7-bit as well.
    for (unsigned char c : seven) ASSERT_LT(c, 0x80) << "7-bit: " << printable_bytes(seven);
    EXPECT_EQ(terminal.charset(), Charset::Utf8) << "the sysop's fixed set wins on this line";
    EXPECT_NE(raw.substr(second).find(BOX_UTF8), std::string::npos);
    UserRecord anna = *s.system->store->find("anna berg");
    EXPECT_EQ(anna.user_flags() & UF_NO_IBM, 0u) << "code page 437 switches IBM graphics on";
    // The stored choice and the terminal's set differ on purpose here: the store holds code page
    // 437 while this call stays in UTF-8.
    EXPECT_EQ(s.system->store->terminal_choice("anna berg").charset, CharsetChoice::Cp437)
        << "kept for the lines that let it win";
}
