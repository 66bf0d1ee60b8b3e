#include "lines/telnet/terminal_probe.h"

#include "lines/telnet/telnet_channel.h"
#include "session/monotonic_clock.h"

namespace {

// Waits for one report; what else arrives stays as typeahead.
std::optional<CursorReport> await_report(TelnetChannel& line, std::string& typeahead,
                                         int timeout_ms, bool (*stop)()) {
    int64_t deadline_ns = monotonic_now_ns() + int64_t(timeout_ms) * 1'000'000;
    for (;;) {
        line.pump();
        std::string& in = line.codec().input();
        if (!in.empty()) {
            std::string data = typeahead + in;
            in.clear();
            auto reports = take_cursor_reports(data);
            typeahead = std::move(data);
            if (!reports.empty()) {
                // A second report in the same read belongs to the next
                // question; keep it for that one.
                for (size_t k = 1; k < reports.size(); ++k) {
                    typeahead += "\x1b[" + std::to_string(reports[k].row) + ";" +
                                 std::to_string(reports[k].column) + "R";
                }
                return reports.front();
            }
        }
        if (line.gone() || (stop && stop())) return std::nullopt;
        int64_t left_us = (deadline_ns - monotonic_now_ns()) / 1000;
        if (left_us <= 0) return std::nullopt;
        line.wait_readable(left_us < 100000 ? left_us : 100000);
    }
}

}  // namespace

TerminalProbe detect_terminal(TelnetChannel& line, CharsetSetting setting, int timeout_ms,
                              bool (*stop)()) {
    std::string typeahead;
    line.send(ANSI_PROBE);
    auto first = await_report(line, typeahead, timeout_ms, stop);
    std::optional<CursorReport> second;
    if (first && !setting) {
        line.send(UTF8_PROBE);
        second = await_report(line, typeahead, timeout_ms, stop);
        line.send(PROBE_CLEANUP);
    }
    // What the caller typed during the probe is theirs.
    line.codec().input().insert(0, typeahead);
    return decide_terminal(first, second, setting);
}
