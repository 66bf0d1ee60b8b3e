// TTY: for a caller with neither ANSI nor AVATAR, the printed text as a
// plain stream of characters with CR, LF, BS and BEL.
#pragma once

#include <string>
#include <string_view>

#include "term/charset_map.h"

// Appends `printed` (code page 437 as host_print and host_putc had it) for
// a plain terminal.  A line feed goes out as CR LF, as the local screen
// takes it (one CR where it follows a CR); a form feed only when `clear_screen` (the caller's clear-screen
// switch) is on.
void encode_tty(std::string_view printed, Charset charset, bool clear_screen, std::string& out);
