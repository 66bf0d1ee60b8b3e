#include "base/monotonic_clock.h"

#include <ctime>

namespace {
class SystemMonotonicClock final : public MonotonicClock {
public:
    int64_t now_ns() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};
}  // namespace

MonotonicClock& system_monotonic_clock() {
    static SystemMonotonicClock clock;
    return clock;
}
