/*
 * Sends the query once, then polls the line until a report comes, the line drops, the caller's
 * stop says so or the time is up.
 */
#include "lines/door/door_window.h"

#include "base/monotonic_clock.h"

std::optional<CursorReport> ask_window_size(Line& line, std::string& typeahead, int timeout_ms,
                                            const std::function<bool()>& stop) {
    // Save, go to the far corner, report, restore.
    line.send("\x1b" "7\x1b[999;999H\x1b[6n\x1b" "8");
    const auto deadline = monotonic_now() + std::chrono::milliseconds(timeout_ms);
    std::string input;
    for (;;) {
        bool alive = line.read_available(input);
        std::vector<CursorReport> reports = take_cursor_reports(input);
        // Looked at before the line's state, so a report that came with the last bytes still
        // counts.
        if (!reports.empty()) {
            typeahead += input;
            return reports.front();
        }
        auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - monotonic_now());
        if (!alive || (stop && stop()) || left.count() <= 0) {
            typeahead += input;
            return std::nullopt;
        }
        // Waits 100 ms at most, so that stop is asked again on a silent line.
        line.wait(left.count() < 100000 ? left : std::chrono::microseconds(100000), {});
    }
}
