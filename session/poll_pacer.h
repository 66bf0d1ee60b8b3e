// Pacing of the plug-in's polls.
//
// The screen library waits by polling host_peek_key, and counts its times
// (the footer's frames, the wait behind an ESC) in polls.  Each empty poll
// stands for one slice of wall time: the pacer keeps a clock of the polls,
// one slice per empty poll, and tells the host to sleep whenever that
// clock runs ahead of real time.  The polls' clock is never let lag real
// time by more than one slice, so a busy stretch is not paid back by a
// burst of polls that would make the footer jump.
#pragma once

#include <cstdint>

#include "session/monotonic_clock.h"

class PollPacer {
public:
    static constexpr int64_t SLICE_NS = 12'500;
    // Sleeps shorter than this cost more in wake-ups than they save; the
    // polls run ahead by up to this much before the host sleeps.
    static constexpr int64_t MIN_SLEEP_NS = 25'000'000;
    // Real time is read on every this many polls (and whenever a sleep may
    // be due): a busy stretch is caught up within a few polls, and an idle
    // poll costs no clock read.
    static constexpr unsigned CHECK_EVERY = 16;

    explicit PollPacer(MonotonicClock& clock, int64_t min_sleep_ns = MIN_SLEEP_NS);

    // One empty poll.  Returns how long the host should sleep now, in
    // nanoseconds, or 0 to go on polling.
    int64_t empty_poll();

    // Sets the polls' clock to real time (a new run).
    void restart();

    // Real time read elsewhere (after a sleep); saves a read and lets the
    // polls catch up at once.
    void note_time(int64_t now_ns);

    // Real time as last read.
    int64_t now_ns() const { return now_; }
    // The polls' clock.
    int64_t poll_clock_ns() const { return polls_; }

private:
    MonotonicClock* clock_;
    int64_t min_sleep_;
    int64_t polls_ = 0;
    int64_t now_ = 0;
    unsigned unchecked_ = 0;
};
