#include "session/poll_pacer.h"

PollPacer::PollPacer(MonotonicClock& clock, int64_t min_sleep_ns)
    : clock_(&clock), min_sleep_(min_sleep_ns) {
    restart();
}

void PollPacer::restart() {
    now_ = clock_->now_ns();
    polls_ = now_;
    esc_polls_left_ = 0;
}

void PollPacer::note_time(int64_t now_ns) {
    if (now_ns <= now_) return;
    now_ = now_ns;
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
}

void PollPacer::key_taken(uint8_t key) {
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

int64_t PollPacer::check(int64_t quantum) {
    unchecked_ = 0;
    now_ = clock_->now_ns();
    if (polls_ < now_ - SLICE_NS) polls_ = now_ - SLICE_NS;
    int64_t ahead = polls_ - now_;
    return ahead >= quantum ? ahead : 0;
}
