// Pacing of the plug-in's polls.
//
// The screen library waits by polling host_peek_key, and counts its times
// (the footer's frames, the wait behind an ESC) in polls.  Each empty poll
// stands for one slice of wall time: the pacer keeps a clock of the polls,
// one slice per empty poll, and tells the host to sleep whenever that
// clock runs ahead of real time.  The polls' clock is never let lag real
// time by more than one slice, so a busy stretch is not paid back by a
// burst of polls that would make the footer jump.
//
// An idle poll stands for a long slice, so that a waiting caller costs few
// polls a second; the host's calibration sees the slowest output, whose
// footer frames last 45,000 polls, 4.5 s of these slices.  The polls
// after an ESC key stand for a short slice and never run ahead of the
// clock by more than a millisecond: the library's wait for what follows an
// ESC ends in time for a lone ESC, and lasts long enough in wall time for
// the rest of a sequence that comes in a later packet.
//
// Between two readings of the clock an idle poll is counted and nothing
// else (quiet_poll); the clock is read on every CHECK_EVERY-th poll and
// whenever a sleep may be due.
#pragma once

#include <cstdint>

#include "base/monotonic_clock.h"

class PollPacer {
public:
    static constexpr int64_t SLICE_NS = 100'000;
    // Sleeps shorter than this cost more in wake-ups than they save; the
    // polls run ahead by up to this much before the host sleeps.  No
    // longer where the sysop's tools are answered only between polls, so
    // that a request waits for a sleep to end (a spy asks for the status
    // with half a second to spare).
    static constexpr int64_t MIN_SLEEP_NS = 250'000'000;
    // Where a request ends the sleep (the line's wait wakes for the
    // node's socket too), the polls run a second ahead: a waiting node
    // wakes about once a second.
    static constexpr int64_t WOKEN_SLEEP_NS = 1'000'000'000;
    // The polls that follow an ESC.
    static constexpr int64_t ESC_SLICE_NS = 12'500;
    static constexpr int64_t ESC_MIN_SLEEP_NS = 1'000'000;
    static constexpr unsigned ESC_POLLS = 8'192;
    // Real time is read on every this many polls (and whenever a sleep may
    // be due): a busy stretch is caught up within a few dozen polls, and an
    // idle poll costs no clock read.
    static constexpr unsigned CHECK_EVERY = 50;

    explicit PollPacer(MonotonicClock& clock, int64_t min_sleep_ns = MIN_SLEEP_NS);

    // One empty poll.  Returns how long the host should sleep now, in
    // nanoseconds, or 0 to go on polling.
    int64_t empty_poll() {
        if (quiet_poll()) return 0;
        return counted_poll();
    }

    // One empty poll that needs nothing looked at: between two readings of
    // the clock, while the polls are short of a sleep, an idle poll is an
    // addition and a count.  False when this poll must go through
    // empty_poll(), and then nothing was counted.
    bool quiet_poll() {
        if (quiet_ == 0) return false;
        --quiet_;
        polls_ += SLICE_NS;
        return true;
    }

    // How far the idle polls may run ahead before a sleep.
    void set_min_sleep(int64_t ns) {
        min_sleep_ = ns;
        quiet_ = 0;
    }

    // A key was handed to the plug-in: after an ESC the polls are short
    // and kept at real time.
    void key_taken(uint8_t key);

    // Sets the polls' clock to real time (a new run).
    void restart();

    // Real time read elsewhere (after a sleep); saves a read and lets the
    // polls catch up at once.
    void note_time(int64_t now_ns);

    // Real time as last read.
    int64_t now_ns() const { return now_; }
    // The polls' clock.
    int64_t poll_clock_ns() const { return polls_; }
    // How far the polls' clock is ahead of real time as last read.
    int64_t ahead_ns() const { return polls_ - now_; }

private:
    int64_t counted_poll();
    int64_t check(int64_t quantum);
    void plan_quiet();

    MonotonicClock* clock_;
    int64_t min_sleep_;
    int64_t polls_ = 0;
    int64_t now_ = 0;
    unsigned unchecked_ = 0;
    unsigned esc_polls_left_ = 0;
    // Idle polls that may follow before the next must be looked at.
    unsigned quiet_ = 0;
};
