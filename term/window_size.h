// A window size as a terminal reports it (telnet's NAWS, an SSH pty
// request or window change, the web page's size message, a pty's size),
// bounded before anything keeps it: a record holds at most 255 columns and
// rows, and a peer may send anything up to 65535 (SSH even more).  Every
// line reports its window as one of these, and a new user's screen size
// comes from it.
#pragma once

#include <cstdint>

constexpr int MIN_WINDOW_SIZE = 1;
constexpr int MAX_WINDOW_SIZE = 255;

// 0 stays 0, "not known", as terminals send it; anything else is brought
// into 1 to 255.
constexpr int bound_window_size(long long reported) {
    if (reported == 0) return 0;
    if (reported < MIN_WINDOW_SIZE) return MIN_WINDOW_SIZE;
    if (reported > MAX_WINDOW_SIZE) return MAX_WINDOW_SIZE;
    return int(reported);
}

// The fields are read freely; they are made only through the constructor,
// which bounds them, so that no size outside the bound exists to be kept.
struct WindowSize {
    int cols = 0;  // 0: not known
    int rows = 0;
    // How many sizes the terminal reported since the line began; a report
    // may have disturbed what the terminal shows, even of the same size.
    uint32_t reports = 0;

    constexpr WindowSize() = default;
    constexpr WindowSize(long long reported_cols, long long reported_rows, uint32_t count = 0)
        : cols(bound_window_size(reported_cols)),
          rows(bound_window_size(reported_rows)),
          reports(count) {}

    // The next report: its size, counted.
    constexpr WindowSize reported(long long reported_cols, long long reported_rows) const {
        return WindowSize(reported_cols, reported_rows, reports + 1);
    }

    constexpr bool operator==(const WindowSize&) const = default;
};
