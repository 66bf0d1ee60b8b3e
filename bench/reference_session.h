// The reference session of the profile editor, as a caller makes it once
// logged in: City typed anew; Pause, Clear Screen and Hot Keys flipped;
// the info page and the short help opened and closed; the first address
// line edited; the password changed; Esc.  A key every 0.2 s.
//
// The plug-in runs in the session host over a system directory of its
// own, and the caller's line counts what it is sent.  The host's clock is
// the benchmark's own and jumps over every sleep, so the session's half a
// minute passes in a moment, with the flush points of a real call (empty
// polls that find the screen changed or sleep, waits, delays, the end).
// The baseline sends every output call as it comes; it sits in front of
// the host's own output services, so it sees the calls the host sees.
// Counting starts at the first key the caller types, so the start-up's
// calibration and first paint do not count; the first paint is measured
// on its own, as a fresh terminal gets the screen at the first key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "session/screen_recorder.h"
#include "term/charset_map.h"

// The caller's terminal: its emulation in the record's flags.
struct CallerTerminal {
    const char* name;
    Charset charset;
    uint32_t flags;
};

struct ReferenceRun {
    size_t bytes = 0;         // sent from the first key on
    size_t baseline = 0;      // the baseline's bytes over the same stretch
    size_t first_paint = 0;   // the form over the art painted afresh
    double host_seconds = 0;  // the call's length on the host's clock
    bool as_scripted = false;
};

// One call of the reference session on a new system in `dir`, as a telnet
// node runs it once the caller is logged in.  `recorder`, when given, is
// the host's: it hears every flush that sent bytes, start-up included;
// `at_first_key` is called as the first key is read.
ReferenceRun run_reference_session(const CallerTerminal& kind, const std::string& dir,
                                   ScreenRecorder* recorder = nullptr,
                                   const std::function<void()>& at_first_key = {});
