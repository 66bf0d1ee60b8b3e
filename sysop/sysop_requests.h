// The requests the sysop's tools send to a node, both ends: the lines the
// tools write, and what a call does with each.
//
//   status             the call's NodeStatus (session/node_status.h)
//   time +N | time -N  N minutes more or less for the call, answered with
//                      the minutes left after it
//   kick [TEXT]        ends the call as the inactivity time does, with
//                      TEXT (or the usual words) as its last line
//   send TEXT          a one-line message for the caller's next menu
//   screen             the node's 80 x 25 screen: "ok" and each cell's
//                      character (code page 437) and attribute in hex,
//                      row by row
//
// Every answer is one line: "ok" and what is asked for, "error" and why,
// or the status line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/node_status.h"
#include "term/local_screen.h"

// What a call lets the sysop do to it.
class SysopTarget {
public:
    virtual ~SysopTarget() = default;
    virtual NodeStatus status() = 0;
    // Minutes more (or less, when negative) today; false, with the reason,
    // when nobody is logged in or the time has no limit.
    virtual bool add_minutes(int minutes, std::string& error) = 0;
    // The call ends at its next check, the caller told `words` (UTF-8).
    virtual void end_call(std::string words) = 0;
    virtual void add_message(std::string text) = 0;
};

// Carries out one request line and returns the answer line.
std::string answer_sysop_request(std::string_view request, SysopTarget& target);

// The request lines, as the tools write them.  Texts are UTF-8; a line end
// in one becomes a blank.
std::string status_request();
std::string time_request(int minutes);
std::string kick_request(std::string_view words);
std::string send_request(std::string_view text);
std::string screen_request();

// The answer of a screen request, and its cells (row by row, 80 x 25) back;
// none for an error or an answer of another form.
std::string screen_answer(const LocalScreen& screen);
std::optional<std::vector<ScreenCell>> cells_in_screen_answer(std::string_view answer);
// The longest answer of a screen request, line end included.
inline constexpr size_t SCREEN_ANSWER_BYTES = 3 + 4 * LocalScreen::COLS * LocalScreen::ROWS + 1;

// "+N" or "-N" (a bare number counts as +N) as minutes; none otherwise.
std::optional<int> parse_minutes(std::string_view text);

// The answer of a time request: the minutes left; none for an error.
std::optional<int> minutes_in_answer(std::string_view answer);

// The longest message a caller is sent, in characters.
inline constexpr size_t MAX_SYSOP_MESSAGE = 76;
