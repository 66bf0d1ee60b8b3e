// The one clock that times waits, deadlines and pacing.  It never goes
// back, so a sysop setting the system time does not end a call or stretch
// a grace time; tests give the host a fake one.
#pragma once

#include <cstdint>

// Nanoseconds on a clock that never goes back.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual int64_t now_ns() = 0;
};

// CLOCK_MONOTONIC.
MonotonicClock& system_monotonic_clock();

// system_monotonic_clock()'s time now, for code that takes no other clock.
inline int64_t monotonic_now_ns() { return system_monotonic_clock().now_ns(); }
