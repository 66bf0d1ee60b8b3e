/*
 * Compares the time that empty polls stand for, SLICE_NS each, with a monotonic clock and returns
 * how long to sleep when the polls run ahead.
 */
#include "bbs/poll_pacer.h"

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

PollPacer::PollPacer(MonotonicClock& clock, int64_t min_sleep_ns)
    : clock_(&clock), min_sleep_(min_sleep_ns) {
    restart();
}

void PollPacer::restart() {
    now_ = clock_->now_ns();
    polls_ = now_;
}

int64_t PollPacer::empty_poll() {
    polls_ += SLICE_NS;
    now_ = clock_->now_ns();
    // Caps the lag at one slice, so a long pause is not followed by a burst of polls without
    // sleep.
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
    int64_t ahead = polls_ - now_;
    // A lead below min_sleep_ stays in polls_ and adds up over later polls.
    return ahead >= min_sleep_ ? ahead : 0;
}
