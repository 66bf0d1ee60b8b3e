// What a terminal should show of the local screen, checked on the test
// decoder: the form's cells inside any window, nothing outside the form,
// the cursor inside the window, and terminals that erase differently
// showing the same.
#pragma once

#include <cstdint>
#include <string>

#include "term/local_screen.h"
#include "term/terminal.h"
#include "term/terminal_decoder.h"
#include "term/window_size.h"

// A caller's terminal as the tests try it: the emulation and the 7-bit
// switch by the flags, the character set as detected.
struct TerminalKind {
    const char* name;
    Charset charset;
    uint32_t flags;
};

// Every screen emulation (ANSI, AVATAR, AVATAR/plus) in every character
// set (code page 437, UTF-8, 7-bit).
extern const TerminalKind kTerminalKinds[9];

// The windows callers sit in: the form's own, larger ones, the usual
// default of terminal programs and a narrow one.
inline constexpr WindowSize kCallerWindows[] = {{80, 25}, {100, 30}, {132, 43}, {80, 24}, {60, 25}};

// What a cell of the local screen looks like on a terminal of the
// character set and the caller's flags (IBM graphics off: 7-bit).
ScreenCell expected_cell(const ScreenCell& cell, Charset charset, uint32_t user_flags);

// Whether a terminal's cell shows the one wanted.  A blank shows its
// background and blink, not its foreground, so any foreground will do;
// but not under the cursor, which a terminal may draw in the cell's
// foreground colour.
bool shows_cell(const ScreenCell& got, const ScreenCell& want, bool under_cursor);

// Empty when the decoder, of any window, shows the screen: the form's
// cells inside the window as the local screen has them (only the corner of
// a plain AVT/0 window may lag; a blank's foreground only under the
// cursor), every other cell a blank on black, the
// cursor at the screen's as far as the window reaches, autowrap on, insert
// mode off, no fault; and no scroll since `scrolls` was last set to 0,
// unless a scroll moves exactly the form.  Else the first difference.
std::string compare_window(const TerminalDecoder& term, const LocalScreen& screen, Charset charset,
                           uint32_t user_flags);

// Empty when a terminal that erases in black shows what one that erases in
// the current colour shows: every character, the colours of every
// character but a blank, the background of every blank, and the cursor.
std::string compare_erase_modes(const TerminalDecoder& in_colour, const TerminalDecoder& in_black);
