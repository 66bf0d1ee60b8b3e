#include "session/poll_pacer.h"

#include <algorithm>

PollPacer::PollPacer(MonotonicClock& clock, Duration longest_sleep)
    : clock_(&clock), longest_(longest_sleep) {
    restart();
}

void PollPacer::restart() {
    now_ = clock_->now();
    polls_ = now_;
    esc_polls_left_ = 0;
    resume_ = TimePoint::min();
    quiet_ = 0;
}

void PollPacer::note_time(TimePoint now) {
    if (now <= now_) return;
    now_ = now;
    if (polls_ < now_ - SLICE) polls_ = now_ - SLICE;
    quiet_ = 0;
}

// The idle polls may have run ahead up to the horizon; what they stand for
// from here on starts now (after an ESC, the wait for the rest of it).
void PollPacer::pull_back(TimePoint now) {
    if (now > now_) now_ = now;
    if (polls_ > now_) polls_ = now_;
    unchecked_ = 0;
    quiet_ = 0;
}

// The idle polls that ran ahead have been counted by the plug-in already
// (its footer is that far on): a key is answered at once all the same (the
// host sends the answer before any sleep), and the polls go on from where
// they stand, so a caller who types does not turn the footer faster.  Only
// the polls that wait for the rest of an ESC count real time: they start
// from now, and the idle polls take up again where they stood once they
// are over.
void PollPacer::key_taken(uint8_t key) {
    if (key == 27) {
        if (esc_polls_left_ == 0) resume_ = polls_;
        pull_back(clock_->now());
        esc_polls_left_ = ESC_POLLS;
        return;
    }
    if (esc_polls_left_ != 0) end_esc_polls();
    quiet_ = 0;
}

void PollPacer::end_esc_polls() {
    esc_polls_left_ = 0;
    // No further ahead than the idle polls may run from here.
    TimePoint back_to = std::min(resume_, now_ + idle_quantum());
    if (back_to > polls_) polls_ = back_to;
    resume_ = TimePoint::min();
    quiet_ = 0;
}

void PollPacer::woken(TimePoint now) { pull_back(now); }

PollPacer::Duration PollPacer::idle_quantum() const {
    // Neither the horizon nor now_ is near the ends of the clock's range
    // but TimePoint::max(), whose distance from now_ still fits.
    Duration to_horizon = horizon_ - now_;
    return std::min(longest_, std::max(to_horizon, NEAREST_SLEEP));
}

PollPacer::Duration PollPacer::wait_for_horizon() const { return idle_quantum(); }

PollPacer::Duration PollPacer::counted_poll() {
    Duration slice = SLICE;
    bool idle = esc_polls_left_ == 0;
    Duration quantum = idle ? idle_quantum() : ESC_MIN_SLEEP;
    if (!idle) {
        --esc_polls_left_;
        slice = ESC_SLICE;
    }
    polls_ += slice;
    if (!idle && esc_polls_left_ == 0) end_esc_polls();
    // Real time only grows: while the polls are not a quantum ahead of
    // the last reading they cannot be one ahead of real time either (the
    // horizon's quantum shrinks as real time grows, but no faster).
    if (polls_ - now_ < quantum && ++unchecked_ < check_every()) {
        plan_quiet();
        return Duration::zero();
    }
    return check(quantum, idle);
}

PollPacer::Duration PollPacer::check(Duration quantum, bool idle) {
    unchecked_ = 0;
    now_ = clock_->now();
    if (polls_ < now_ - SLICE) polls_ = now_ - SLICE;
    // The horizon's quantum as from this reading.
    if (idle) quantum = idle_quantum();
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
    int64_t room = (idle_quantum() - (polls_ - now_) - Duration(1)) / SLICE;
    int64_t left = int64_t(check_every()) - 1 - int64_t(unchecked_);
    int64_t n = std::min(room, left);
    if (n <= 0) return;
    quiet_ = unsigned(n);
    unchecked_ += quiet_;
}
