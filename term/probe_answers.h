// What kind of terminal a caller has, found out at connect before the
// login: whether it answers a cursor-position request (ANSI) and whether a
// zero-width character moves its cursor (code page 437) or not (UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/terminal.h"

// `[telnet] charset`: the character set the sysop fixed, or nothing
// ("auto") when the probe finds it out.
using CharsetSetting = std::optional<Charset>;

// "auto", "cp437" or "utf-8"; nothing for any other text.
std::optional<CharsetSetting> parse_charset_setting(std::string_view text);

struct TerminalProbe {
    bool ansi = false;  // answered the cursor-position request in time
    Charset charset = Charset::Cp437;
};

struct CursorReport {
    int row = 0;
    int column = 0;
    bool operator==(const CursorReport&) const = default;
};

// Takes every complete cursor-position report (ESC [ row ; column R) out of
// `input` and leaves the rest, an unfinished report at the end included,
// as the caller typed it.
std::vector<CursorReport> take_cursor_reports(std::string& input);

// The decision from the two answers: no first answer is a plain terminal,
// a second answer on the first one's column a UTF-8 terminal, one on
// another column a code page 437 terminal.  Where the answers cannot tell,
// the character set is `unknown`: code page 437 for a BBS caller's line,
// UTF-8 where today's terminals are the rule (SSH).  A fixed setting wins
// over the probe.
TerminalProbe decide_terminal(std::optional<CursorReport> first,
                              std::optional<CursorReport> second, CharsetSetting setting,
                              Charset unknown = Charset::Cp437);

// The bytes of the probe: a request at column 1, then (for the character
// set) a zero-width space and a second request.
inline constexpr std::string_view ANSI_PROBE = "\r\x1b[6n";
inline constexpr std::string_view UTF8_PROBE = "\xe2\x80\x8b\x1b[6n";
// Takes back what a code page 437 terminal drew for the zero-width space.
inline constexpr std::string_view PROBE_CLEANUP = "\r\x1b[K";
