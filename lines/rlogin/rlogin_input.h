// The client's stream once the handshake is done: the caller's bytes, with
// every window-size message ("FF FF s s", then rows, columns and the
// pixels across and down, each two bytes with the high byte first) taken
// out wherever it stands, also when a read ends inside one.  Bytes that
// begin like such a message and turn out to be none are the caller's and
// passed on, in order, once that is known.
#pragma once

#include <string>
#include <string_view>

#include "term/window_size.h"

class RloginInput {
public:
    // The whole message: the four bytes that mark it and its eight.
    static constexpr size_t MESSAGE_SIZE = 12;

    // Appends the caller's bytes of `bytes` to `data`.
    void take(std::string_view bytes, std::string& data);
    // The last size a message gave, counted; 0 x 0 before the first.
    WindowSize window() const { return window_; }

private:
    void take_byte(char byte, std::string& data);

    std::string held_;  // the start of what may be a message
    WindowSize window_;
};
