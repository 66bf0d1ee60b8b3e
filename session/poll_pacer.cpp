#include "session/poll_pacer.h"

PollPacer::PollPacer(MonotonicClock& clock, int64_t min_sleep_ns)
    : clock_(&clock), min_sleep_(min_sleep_ns) {
    restart();
}

void PollPacer::restart() {
    now_ = clock_->now_ns();
    polls_ = now_;
}

void PollPacer::note_time(int64_t now_ns) {
    if (now_ns <= now_) return;
    now_ = now_ns;
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
}

int64_t PollPacer::empty_poll() {
    polls_ += SLICE_NS;
    // Real time only grows: while the polls are not a quantum ahead of the
    // last reading they cannot be one ahead of real time either.
    if (polls_ - now_ < min_sleep_ && ++unchecked_ < CHECK_EVERY) return 0;
    unchecked_ = 0;
    now_ = clock_->now_ns();
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
    int64_t ahead = polls_ - now_;
    return ahead >= min_sleep_ ? ahead : 0;
}
