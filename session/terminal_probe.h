// The terminal probe on a caller's line: the questions of
// term/terminal_detect.h asked and their answers awaited.  Any line whose
// far end is a terminal answers them: telnet, SSH, a terminal in a browser.
#pragma once

#include <functional>
#include <string>

#include "session/line.h"
#include "term/probe_answers.h"

struct ProbeResult {
    TerminalProbe terminal;
    // What the caller typed while the probe waited, the answers taken out:
    // the session host reads it first (SessionHost::add_typeahead).
    std::string typeahead;
};

// Runs the probe on the line, waiting at most `timeout_ms` for each answer.
// `stop` is asked while waiting; true gives up at once.  `unknown` is the
// character set where the answers cannot tell (decide_terminal).
ProbeResult probe_terminal(Line& line, CharsetSetting setting, int timeout_ms,
                            const std::function<bool()>& stop = {},
                            Charset unknown = Charset::Cp437);
