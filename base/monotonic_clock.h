// The one clock that times waits, deadlines and pacing.  It never goes
// back, so a sysop setting the system time does not end a call or stretch
// a grace time; tests give the host a fake one.  Its times are its own
// type, so that no reading of another clock (the calendar's, a steady_clock
// of a library) can be mixed into a deadline by mistake.
#pragma once

#include <chrono>

class MonotonicClock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<MonotonicClock, duration>;

    virtual ~MonotonicClock() = default;
    virtual time_point now() = 0;
};

// CLOCK_MONOTONIC.
MonotonicClock& system_monotonic_clock();

// system_monotonic_clock()'s time now, for code that takes no other clock.
inline MonotonicClock::time_point monotonic_now() { return system_monotonic_clock().now(); }
