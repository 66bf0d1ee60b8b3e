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
    using Duration = MonotonicClock::duration;
    using TimePoint = MonotonicClock::time_point;

    static constexpr Duration SLICE = std::chrono::microseconds(100);
    // Sleeps shorter than this cost more in wake-ups than they save; the
    // polls run ahead by up to this much before the host sleeps.  No
    // longer where the sysop's tools are answered only between polls, so
    // that a request waits for a sleep to end (a spy asks for the status
    // with half a second to spare).
    static constexpr Duration MIN_SLEEP = std::chrono::milliseconds(250);
    // Where a request ends the sleep (the line's wait wakes for the
    // node's socket too), the polls run a second ahead: a waiting node
    // wakes about once a second.
    static constexpr Duration WOKEN_SLEEP = std::chrono::seconds(1);
    // The polls that follow an ESC.
    static constexpr Duration ESC_SLICE = std::chrono::nanoseconds(12'500);
    static constexpr Duration ESC_MIN_SLEEP = std::chrono::milliseconds(1);
    static constexpr unsigned ESC_POLLS = 8'192;
    // Real time is read on every this many polls (and whenever a sleep may
    // be due): a busy stretch is caught up within a few dozen polls, and an
    // idle poll costs no clock read.
    static constexpr unsigned CHECK_EVERY = 50;

    explicit PollPacer(MonotonicClock& clock, Duration min_sleep = MIN_SLEEP);

    // One empty poll.  Returns how long the host should sleep now, or zero
    // to go on polling.
    Duration empty_poll() {
        if (quiet_poll()) return Duration::zero();
        return counted_poll();
    }

    // One empty poll that needs nothing looked at: between two readings of
    // the clock, while the polls are short of a sleep, an idle poll is an
    // addition and a count.  False when this poll must go through
    // empty_poll(), and then nothing was counted.
    bool quiet_poll() {
        if (quiet_ == 0) return false;
        --quiet_;
        polls_ += SLICE;
        return true;
    }

    // How far the idle polls may run ahead before a sleep.
    void set_min_sleep(Duration d) {
        min_sleep_ = d;
        quiet_ = 0;
    }

    // A key was handed to the plug-in: after an ESC the polls are short
    // and kept at real time.
    void key_taken(uint8_t key);

    // Sets the polls' clock to real time (a new run).
    void restart();

    // Real time read elsewhere (after a sleep); saves a read and lets the
    // polls catch up at once.
    void note_time(TimePoint now);

    // Real time as last read.
    TimePoint now() const { return now_; }
    // The polls' clock.
    TimePoint poll_clock() const { return polls_; }
    // How far the polls' clock is ahead of real time as last read.
    Duration ahead() const { return polls_ - now_; }

private:
    Duration counted_poll();
    Duration check(Duration quantum);
    void plan_quiet();

    MonotonicClock* clock_;
    Duration min_sleep_;
    TimePoint polls_{};
    TimePoint now_{};
    unsigned unchecked_ = 0;
    unsigned esc_polls_left_ = 0;
    // Idle polls that may follow before the next must be looked at.
    unsigned quiet_ = 0;
};
