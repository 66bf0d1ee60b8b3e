// Whoever wants to see the caller's screen as it goes out: the tests that
// compare it with what a caller's emulator shows, and recordings of calls.
// The session host tells the recorder after every flush that sent bytes,
// so a recording holds exactly the screens the caller was sent, each with
// its place in the caller's stream.
#pragma once

#include <cstddef>

#include "term/local_screen.h"

class ScreenRecorder {
public:
    virtual ~ScreenRecorder() = default;
    // The local screen as the caller's terminal now shows it, and how many
    // bytes the flush sent to bring it there.
    virtual void record(const LocalScreen& screen, size_t bytes_sent) = 0;
};
