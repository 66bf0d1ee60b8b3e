// The window of a door caller whose line tells none (a raw socket,
// pipes): the cursor sent as far as it goes, 999;999, and its report read
// back.  Every ANSI terminal stops the cursor at its last cell.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "session/line.h"
#include "term/probe_answers.h"

// The report, or none within `timeout_ms`; what else the caller typed is
// appended to `typeahead`.  The cursor goes back where it was.
std::optional<CursorReport> ask_window_size(Line& line, std::string& typeahead, int timeout_ms,
                                            const std::function<bool()>& stop);
