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
// How far the idle polls run ahead before the host sleeps: up to the next
// thing the host has to look at by the clock (the horizon: the call's
// timers), and no further than the longest sleep the host allows.  Where
// whatever else may come ends the sleep (a key, a request of the sysop's
// tools), a waiting node thus sleeps from one footer frame to the next,
// or to its next timer.  A key leaves the polls' clock where it stands:
// the plug-in has counted the polls that ran ahead already (its footer is
// that far on), so the time they stand for is slept off after the key's
// answer, not counted twice, and a caller who types turns the footer no
// faster than one who waits.  Something else that ends a sleep early (a
// request of the sysop's tools) pulls the polls' clock back to real time,
// so that what it changes is not held back as if drawn ahead.
//
// Between two readings of the clock an idle poll is counted and nothing
// else (quiet_poll); the clock is read on every CHECK_EVERY-th poll (far
// fewer while the polls are far ahead of it) and whenever a sleep may be
// due.
#pragma once

#include <cstdint>

#include "base/monotonic_clock.h"

class PollPacer {
public:
    using Duration = MonotonicClock::duration;
    using TimePoint = MonotonicClock::time_point;

    static constexpr Duration SLICE = std::chrono::microseconds(100);
    // The longest sleep where the sysop's tools are answered only between
    // polls, so that a request waits for a sleep to end (a spy asks for
    // the status with half a second to spare); sleeps shorter than this
    // cost more in wake-ups than they save.
    static constexpr Duration MIN_SLEEP = std::chrono::milliseconds(250);
    // The longest sleep where a request ends the sleep (the line's wait
    // wakes for the node's socket too): longer than a footer frame, so
    // that a caller in the editor wakes the node once a frame.  What no
    // descriptor tells of (a stop signal that came just before the sleep,
    // the line's own timers behind its reads, as the web's pings) is seen
    // within it.
    static constexpr Duration LONGEST_SLEEP = std::chrono::seconds(5);
    // A horizon nearer than this lets the polls run ahead this far all
    // the same: a timer due now is looked at after the sleep, and a timer
    // that keeps saying so cannot make the host spin.
    static constexpr Duration NEAREST_SLEEP = std::chrono::milliseconds(10);
    // The polls that follow an ESC.
    static constexpr Duration ESC_SLICE = std::chrono::nanoseconds(12'500);
    static constexpr Duration ESC_MIN_SLEEP = std::chrono::milliseconds(1);
    static constexpr unsigned ESC_POLLS = 8'192;
    // Real time is read on every this many polls (and whenever a sleep may
    // be due): a busy stretch is caught up within a few dozen polls, and an
    // idle poll costs no clock read.
    static constexpr unsigned CHECK_EVERY = 50;
    // While the polls are this far ahead of the clock, real time cannot
    // catch them up within a few dozen polls: it is read on every
    // CHECK_EVERY_FAR_AHEAD-th only (the run of polls up to the next
    // footer frame reads it a hundred times, not a thousand).
    static constexpr Duration FAR_AHEAD = std::chrono::milliseconds(100);
    static constexpr unsigned CHECK_EVERY_FAR_AHEAD = 500;

    explicit PollPacer(MonotonicClock& clock, Duration longest_sleep = MIN_SLEEP);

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

    // The same for many polls at once: how many quiet_poll() would take
    // now, and that `n` of them were made (at most quiet_left()).
    unsigned quiet_left() const { return quiet_; }
    void quiet_polls(unsigned n) {
        quiet_ -= n;
        polls_ += int64_t(n) * SLICE;
    }

    // How far the idle polls may run ahead before a sleep, at most.
    void set_longest_sleep(Duration d) {
        longest_ = d;
        quiet_ = 0;
    }
    Duration longest_sleep() const { return longest_; }

    // The next thing due by the clock: the idle polls run ahead no further
    // than this (but NEAREST_SLEEP), so that the sleep ends when it is
    // due.  TimePoint::max() for nothing.
    void set_horizon(TimePoint until) {
        if (until == horizon_) return;
        horizon_ = until;
        quiet_ = 0;
    }
    TimePoint horizon() const { return horizon_; }

    // How long a wait that nothing but a key or a request should end may
    // last from real time as last read: to the horizon, within the
    // longest sleep.
    Duration wait_for_horizon() const;

    // A key was handed to the plug-in.  The polls' clock stays where the
    // idle polls brought it; after an ESC the polls are short and kept at
    // real time, and the idle polls go on from where they stood once those
    // are over (or another key ends them).
    void key_taken(uint8_t key);

    // Something other than the clock ended a sleep (a request of the
    // sysop's tools): the polls' clock is pulled back to `now`.
    void woken(TimePoint now);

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
    Duration check(Duration quantum, bool idle);
    void plan_quiet();
    // How far the idle polls may run ahead of real time as last read.
    Duration idle_quantum() const;
    void pull_back(TimePoint now);
    void end_esc_polls();
    // How many polls may go by without a reading of the clock, from here.
    unsigned check_every() const {
        return polls_ - now_ >= FAR_AHEAD ? CHECK_EVERY_FAR_AHEAD : CHECK_EVERY;
    }

    MonotonicClock* clock_;
    Duration longest_;
    TimePoint horizon_ = TimePoint::max();
    TimePoint polls_{};
    TimePoint now_{};
    unsigned unchecked_ = 0;
    unsigned esc_polls_left_ = 0;
    // Where the idle polls stood when an ESC pulled the polls back.
    TimePoint resume_ = TimePoint::min();
    // Idle polls that may follow before the next must be looked at.
    unsigned quiet_ = 0;
};
