// A window size as a terminal reports it (telnet's NAWS, a pty's size),
// bounded before anything keeps it: a record holds at most 255 columns and
// rows, and a peer may send anything up to 65535.
#pragma once

constexpr int MIN_WINDOW_SIZE = 1;
constexpr int MAX_WINDOW_SIZE = 255;

// 0 stays 0, "not known", as terminals send it; anything else is brought
// into 1 to 255.
constexpr int bound_window_size(long reported) {
    if (reported == 0) return 0;
    if (reported < MIN_WINDOW_SIZE) return MIN_WINDOW_SIZE;
    if (reported > MAX_WINDOW_SIZE) return MAX_WINDOW_SIZE;
    return int(reported);
}
