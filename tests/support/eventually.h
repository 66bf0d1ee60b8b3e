// Waiting in a test for what another process does in its own time (a
// server that sees a session end, a lock that goes with a process).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True as soon as `done` is; false when it still is not after ten seconds.
inline bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
