#include "session/terminal_probe.h"

#include "base/monotonic_clock.h"

namespace {

// Waits for one report; what else arrives stays as typeahead.  Nothing
// when the time is up, the line is gone or `stop` says so.
std::optional<CursorReport> await_report(Line& line, std::string& typeahead, int timeout_ms,
                                         const std::function<bool()>& stop) {
    int64_t deadline_ns = monotonic_now_ns() + int64_t(timeout_ms) * 1'000'000;
    for (;;) {
        // A report kept from the last read is looked at before waiting.
        bool alive = line.read_available(typeahead);
        auto reports = take_cursor_reports(typeahead);
        if (!reports.empty()) {
            // A second report in the same read belongs to the next
            // question; keep it for that one.
            for (size_t k = 1; k < reports.size(); ++k) {
                typeahead += "\x1b[" + std::to_string(reports[k].row) + ";" +
                             std::to_string(reports[k].column) + "R";
            }
            return reports.front();
        }
        if (!alive || (stop && stop())) return std::nullopt;
        int64_t left_us = (deadline_ns - monotonic_now_ns()) / 1000;
        if (left_us <= 0) return std::nullopt;
        line.wait(std::chrono::microseconds(left_us < 100000 ? left_us : 100000), {});
    }
}

}  // namespace

ProbeResult probe_terminal(Line& line, CharsetSetting setting, int timeout_ms,
                            const std::function<bool()>& stop, Charset unknown) {
    ProbeResult result;
    line.send(ANSI_PROBE);
    auto first = await_report(line, result.typeahead, timeout_ms, stop);
    std::optional<CursorReport> second;
    if (first && !setting) {
        line.send(UTF8_PROBE);
        second = await_report(line, result.typeahead, timeout_ms, stop);
        line.send(PROBE_CLEANUP);
    }
    result.terminal = decide_terminal(first, second, setting, unknown);
    return result;
}
