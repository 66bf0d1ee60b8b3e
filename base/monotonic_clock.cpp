/*
 * Reads CLOCK_MONOTONIC behind the MonotonicClock interface and shares one instance with every
 * caller.
 */
#include "base/monotonic_clock.h"

#include <ctime>

namespace {
class SystemMonotonicClock final : public MonotonicClock {
public:
    time_point now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};
}  // namespace

MonotonicClock& system_monotonic_clock() {
    // Built on the first call, so it is ready even for other statics' initialisers.
    static SystemMonotonicClock clock;
    return clock;
}
