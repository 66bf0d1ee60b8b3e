#include "session/poll_pacer.h"

#include <algorithm>

PollPacer::PollPacer(MonotonicClock& clock, Duration min_sleep)
    : clock_(&clock), min_sleep_(min_sleep) {
    restart();
}

void PollPacer::restart() {
    now_ = clock_->now();
    polls_ = now_;
    esc_polls_left_ = 0;
    quiet_ = 0;
}

void PollPacer::note_time(TimePoint now) {
    if (now <= now_) return;
    now_ = now;
    if (polls_ < now_ - SLICE) polls_ = now_ - SLICE;
    quiet_ = 0;
}

void PollPacer::key_taken(uint8_t key) {
    quiet_ = 0;
    if (key != 27) {
        esc_polls_left_ = 0;
        return;
    }
    // The idle polls may have run ahead; the wait after the ESC starts now.
    now_ = clock_->now();
    if (polls_ > now_) polls_ = now_;
    unchecked_ = 0;
    esc_polls_left_ = ESC_POLLS;
}

PollPacer::Duration PollPacer::counted_poll() {
    Duration slice = SLICE;
    Duration quantum = min_sleep_;
    if (esc_polls_left_ != 0) {
        --esc_polls_left_;
        slice = ESC_SLICE;
        quantum = ESC_MIN_SLEEP;
    }
    polls_ += slice;
    // Real time only grows: while the polls are not a quantum ahead of
    // the last reading they cannot be one ahead of real time either.
    if (polls_ - now_ < quantum && ++unchecked_ < CHECK_EVERY) {
        plan_quiet();
        return Duration::zero();
    }
    return check(quantum);
}

PollPacer::Duration PollPacer::check(Duration quantum) {
    unchecked_ = 0;
    now_ = clock_->now();
    if (polls_ < now_ - SLICE) polls_ = now_ - SLICE;
    Duration ahead = polls_ - now_;
    if (ahead >= quantum) return ahead;
    plan_quiet();
    return Duration::zero();
}

// The idle polls up to the one that reads the clock or brings the polls a
// quantum ahead of the last reading are counted in quiet_poll(); they are
// taken as made, so that the poll after them is the one empty_poll()
// would have looked at.  The polls after an ESC are few and each looked at.
void PollPacer::plan_quiet() {
    quiet_ = 0;
    if (esc_polls_left_ != 0) return;
    int64_t room = (min_sleep_ - (polls_ - now_) - Duration(1)) / SLICE;
    int64_t left = int64_t(CHECK_EVERY) - 1 - int64_t(unchecked_);
    int64_t n = std::min(room, left);
    if (n <= 0) return;
    quiet_ = unsigned(n);
    unchecked_ += quiet_;
}
