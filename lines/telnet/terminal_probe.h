// The terminal probe on a caller's line: the questions of
// term/terminal_detect.h asked and their answers awaited.
#pragma once

#include "term/terminal_detect.h"

class TelnetChannel;

// Runs the probe on the line, waiting at most `timeout_ms` for each answer.
// What the caller typed meanwhile stays in the line's input.  `stop` is
// asked while waiting; true gives up at once.
TerminalProbe detect_terminal(TelnetChannel& line, CharsetSetting setting, int timeout_ms,
                              bool (*stop)() = nullptr);
