#include "session/poll_pacer.h"

#include <algorithm>

PollPacer::PollPacer(MonotonicClock& clock, int64_t min_sleep_ns)
    : clock_(&clock), min_sleep_(min_sleep_ns) {
    restart();
}

void PollPacer::restart() {
    now_ = clock_->now_ns();
    polls_ = now_;
    esc_polls_left_ = 0;
    quiet_ = 0;
}

void PollPacer::note_time(int64_t now_ns) {
    if (now_ns <= now_) return;
    now_ = now_ns;
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
    quiet_ = 0;
}

void PollPacer::key_taken(uint8_t key) {
    quiet_ = 0;
    if (key != 27) {
        esc_polls_left_ = 0;
        return;
    }
    // The idle polls may have run ahead; the wait after the ESC starts now.
    now_ = clock_->now_ns();
    if (polls_ > now_) polls_ = now_;
    unchecked_ = 0;
    esc_polls_left_ = ESC_POLLS;
}

int64_t PollPacer::counted_poll() {
    int64_t slice = SLICE_NS;
    int64_t quantum = min_sleep_;
    if (esc_polls_left_ != 0) {
        --esc_polls_left_;
        slice = ESC_SLICE_NS;
        quantum = ESC_MIN_SLEEP_NS;
    }
    polls_ += slice;
    // Real time only grows: while the polls are not a quantum ahead of
    // the last reading they cannot be one ahead of real time either.
    if (polls_ - now_ < quantum && ++unchecked_ < CHECK_EVERY) {
        plan_quiet();
        return 0;
    }
    return check(quantum);
}

int64_t PollPacer::check(int64_t quantum) {
    unchecked_ = 0;
    now_ = clock_->now_ns();
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
    int64_t ahead = polls_ - now_;
    if (ahead >= quantum) return ahead;
    plan_quiet();
    return 0;
}

// The idle polls up to the one that reads the clock or brings the polls a
// quantum ahead of the last reading are counted in quiet_poll(); they are
// taken as made, so that the poll after them is the one empty_poll()
// would have looked at.  The polls after an ESC are few and each looked at.
void PollPacer::plan_quiet() {
    quiet_ = 0;
    if (esc_polls_left_ != 0) return;
    int64_t room = (min_sleep_ - (polls_ - now_) - 1) / SLICE_NS;
    int64_t left = int64_t(CHECK_EVERY) - 1 - int64_t(unchecked_);
    int64_t n = std::min(room, left);
    if (n <= 0) return;
    quiet_ = unsigned(n);
    unchecked_ += quiet_;
}
