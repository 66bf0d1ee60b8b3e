// The pacing of empty polls against a clock of the test's own.
#include "session/poll_pacer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Duration = PollPacer::Duration;

struct FakeClock : MonotonicClock {
    time_point t{5s};
    time_point now() override { return t; }
};

constexpr Duration SLICE = PollPacer::SLICE;
constexpr Duration MIN_SLEEP = PollPacer::MIN_SLEEP;
constexpr Duration ZERO = Duration::zero();

TEST(PollPacer, IdlePollsSleepOnceTheyRunAheadByTheQuantum) {
    FakeClock clock;
    PollPacer pacer(clock);
    const int64_t polls_per_sleep = MIN_SLEEP / SLICE;  // 4000
    for (int64_t i = 1; i < polls_per_sleep; ++i) ASSERT_EQ(pacer.empty_poll(), ZERO) << i;
    EXPECT_EQ(pacer.empty_poll(), MIN_SLEEP);
}

TEST(PollPacer, SleepingKeepsThePollsAtRealTime) {
    // A second's worth of empty polls; sleeping what the pacer asks makes
    // them take one second, give or take the quantum.
    FakeClock clock;
    PollPacer pacer(clock);
    const auto start = clock.t;
    for (int64_t i = 0; i < 1s / SLICE; ++i) {
        clock.t += 100ns;  // the polls themselves cost a little
        clock.t += pacer.empty_poll();
    }
    Duration elapsed = clock.t - start;
    EXPECT_GE(elapsed, 1s - MIN_SLEEP);
    EXPECT_LE(elapsed, 1s + SLICE);
}

TEST(PollPacer, AKeyThatEndsTheSleepEarlyLeavesTheRestOwed) {
    FakeClock clock;
    PollPacer pacer(clock);
    Duration sleep = ZERO;
    while ((sleep = pacer.empty_poll()) == ZERO) {
    }
    clock.t += sleep / 4;  // a key came
    // Three quarters of the sleep are still owed: the next sleep comes
    // after a quarter of a quantum's worth of polls.
    int polls = 1;
    while ((sleep = pacer.empty_poll()) == ZERO) ++polls;
    EXPECT_EQ(polls, int(MIN_SLEEP / 4 / SLICE));
    EXPECT_EQ(sleep, MIN_SLEEP);
}

TEST(PollPacer, NeverLagsRealTimeByMoreThanASlice) {
    FakeClock clock;
    PollPacer pacer(clock);
    // A busy stretch: every poll takes a millisecond.  The polls' clock is
    // brought up to real time at every reading of it.
    for (unsigned i = 1; i <= 100 * PollPacer::CHECK_EVERY; ++i) {
        clock.t += 1ms;
        ASSERT_EQ(pacer.empty_poll(), ZERO);
        if (i % PollPacer::CHECK_EVERY == 0) {
            ASSERT_GE(pacer.poll_clock(), clock.t - SLICE) << i;
        }
    }
    // Then the polls are fast again: they must not burst through the lost
    // time, the first sleep comes after one quantum's worth of polls.
    int polls = 0;
    while (pacer.empty_poll() == ZERO) ++polls;
    EXPECT_EQ(polls + 1, int((MIN_SLEEP + SLICE) / SLICE));
}

TEST(PollPacer, IdlePollsReadTheClockOnlyNowAndThen) {
    struct CountingClock : FakeClock {
        long reads = 0;
        time_point now() override { return ++reads, t; }
    } clock;
    PollPacer pacer(clock);
    const int polls = 16'000;  // 1 s
    for (int i = 0; i < polls; ++i) clock.t += pacer.empty_poll();
    // One reading in CHECK_EVERY polls, and one before each sleep.
    EXPECT_LE(clock.reads, 1 + polls / long(PollPacer::CHECK_EVERY) + polls / (MIN_SLEEP / SLICE));
}

TEST(PollPacer, ThePollsAfterAnEscAreShortAndKeptAtRealTime) {
    FakeClock clock;
    PollPacer pacer(clock);
    // Idle polls run ahead of the clock, short of a sleep.
    for (int64_t i = 1; i < MIN_SLEEP / SLICE; ++i) ASSERT_EQ(pacer.empty_poll(), ZERO);
    ASSERT_GT(pacer.ahead(), MIN_SLEEP / 2);
    const auto idle_clock = pacer.poll_clock();
    pacer.key_taken(27);
    // Whatever was ahead, the wait after the ESC starts now and every
    // poll of it stands for the short slice, never a millisecond ahead.
    const auto start = clock.t;
    for (unsigned i = 0; i + 1 < PollPacer::ESC_POLLS; ++i) {
        clock.t += pacer.empty_poll();
        ASSERT_LE(pacer.poll_clock() - clock.t, PollPacer::ESC_MIN_SLEEP) << i;
    }
    Duration elapsed = clock.t - start;
    const Duration nominal = int64_t(PollPacer::ESC_POLLS - 1) * PollPacer::ESC_SLICE;
    EXPECT_GE(elapsed, nominal - PollPacer::ESC_MIN_SLEEP);
    EXPECT_LE(elapsed, nominal);
    // With the last of them the idle polls take up where they stood: what
    // they ran ahead is not counted twice.
    pacer.empty_poll();
    EXPECT_GE(pacer.poll_clock(), idle_clock);
    // Then the idle slice again.
    auto before = pacer.poll_clock();
    pacer.empty_poll();
    EXPECT_EQ(pacer.poll_clock() - before, SLICE);
}

TEST(PollPacer, AnyOtherKeyEndsTheShortPolls) {
    FakeClock clock;
    PollPacer pacer(clock);
    pacer.key_taken(27);
    pacer.empty_poll();
    pacer.key_taken('[');
    auto before = pacer.poll_clock();
    pacer.empty_poll();
    EXPECT_EQ(pacer.poll_clock() - before, SLICE);
}

TEST(PollPacer, ATimeReadElsewhereCatchesThePollsUp) {
    FakeClock clock;
    PollPacer pacer(clock);
    clock.t += 1s;  // a second in host_wait_key
    pacer.note_time(clock.t);
    EXPECT_EQ(pacer.poll_clock(), clock.t - SLICE);
    EXPECT_EQ(pacer.now(), clock.t);
}

// How far the idle polls run ahead before the first sleep, by where the
// next thing due is and how long the host may sleep.
TEST(PollPacer, IdlePollsRunAheadToTheHorizonWithinTheLongestSleep) {
    struct Case {
        const char* what;
        Duration longest;
        Duration horizon;  // from the start; ZERO: none
        Duration sleep;    // the first sleep asked for
    } cases[] = {
        {"no horizon: the longest sleep", PollPacer::LONGEST_SLEEP, ZERO, PollPacer::LONGEST_SLEEP},
        {"a horizon beyond the longest sleep", PollPacer::LONGEST_SLEEP, 60s,
         PollPacer::LONGEST_SLEEP},
        {"a horizon within it", PollPacer::LONGEST_SLEEP, 2s, 2s},
        {"a horizon nearer than the nearest sleep", PollPacer::LONGEST_SLEEP, 3ms,
         PollPacer::NEAREST_SLEEP},
        {"a horizon passed", PollPacer::LONGEST_SLEEP, -1s, PollPacer::NEAREST_SLEEP},
        {"the short longest sleep of a host woken by nothing", MIN_SLEEP, 2s, MIN_SLEEP},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        PollPacer pacer(clock, c.longest);
        if (c.horizon != ZERO) pacer.set_horizon(clock.t + c.horizon);
        int64_t polls = 1;
        Duration sleep;
        while ((sleep = pacer.empty_poll()) == ZERO) ++polls;
        EXPECT_EQ(sleep, c.sleep) << c.what;
        EXPECT_EQ(polls, int64_t(c.sleep / SLICE)) << c.what;
        EXPECT_EQ(pacer.wait_for_horizon(), c.sleep) << c.what;
    }
}

TEST(PollPacer, AHorizonMovedNearerIsKeptAtOnce) {
    FakeClock clock;
    PollPacer pacer(clock, PollPacer::LONGEST_SLEEP);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pacer.empty_poll(), ZERO);
    // A limit came nearer (the sysop took minutes away): the polls that
    // are planned as quiet ones do not run past it.
    pacer.set_horizon(clock.t + 150ms);
    int64_t polls = 1000;
    Duration sleep;
    while ((sleep = pacer.empty_poll()) == ZERO) ++polls;
    EXPECT_EQ(sleep, 150ms);
    EXPECT_EQ(polls + 1, int64_t(150ms / SLICE));
}

TEST(PollPacer, AWakeUpPullsThePollsBackToRealTimeAKeyDoesNot) {
    for (bool by_key : {true, false}) {
        FakeClock clock;
        PollPacer pacer(clock, PollPacer::LONGEST_SLEEP);
        for (int i = 0; i < 20'000; ++i) ASSERT_EQ(pacer.empty_poll(), ZERO);
        ASSERT_GE(pacer.ahead(), 1s);
        const auto ran_to = pacer.poll_clock();
        clock.t += 100ms;
        int64_t polls = 1;
        if (by_key) {
            // The plug-in has counted those polls: they are not made again.
            pacer.key_taken('a');
            EXPECT_EQ(pacer.poll_clock(), ran_to);
            while (pacer.empty_poll() == ZERO) ++polls;
            EXPECT_EQ(polls, int64_t((clock.t + PollPacer::LONGEST_SLEEP - ran_to) / SLICE));
        } else {
            // What follows is paced from now: a whole longest sleep's polls.
            pacer.woken(clock.t);
            EXPECT_EQ(pacer.poll_clock(), clock.t);
            while (pacer.empty_poll() == ZERO) ++polls;
            EXPECT_EQ(polls, int64_t(PollPacer::LONGEST_SLEEP / SLICE));
        }
    }
}

TEST(PollPacer, AnEscSequenceTakesTheIdlePollsUpWhereTheyStood) {
    FakeClock clock;
    PollPacer pacer(clock, PollPacer::LONGEST_SLEEP);
    for (int i = 0; i < 20'000; ++i) ASSERT_EQ(pacer.empty_poll(), ZERO);
    const auto ran_to = pacer.poll_clock();
    clock.t += 100ms;
    pacer.key_taken(27);
    EXPECT_EQ(pacer.poll_clock(), clock.t) << "the wait for the rest starts now";
    pacer.empty_poll();
    pacer.key_taken('[');
    EXPECT_EQ(pacer.poll_clock(), ran_to);
    pacer.key_taken('B');
    EXPECT_EQ(pacer.poll_clock(), ran_to);
}

TEST(PollPacer, PollsFarAheadReadTheClockSeldomAndABusyStretchIsStillCaughtUp) {
    struct CountingClock : FakeClock {
        long reads = 0;
        time_point now() override { return ++reads, t; }
    } clock;
    PollPacer pacer(clock, PollPacer::LONGEST_SLEEP);
    // Up to the first sleep: a longest sleep's worth of polls, most of
    // them far ahead of the clock.
    long polls = 0;
    while (pacer.empty_poll() == ZERO) ++polls;
    const long near = PollPacer::FAR_AHEAD / SLICE;
    EXPECT_LE(clock.reads, 2 + near / long(PollPacer::CHECK_EVERY) +
                               (polls - near) / long(PollPacer::CHECK_EVERY_FAR_AHEAD));
    // Asleep for the time asked: the polls are at real time again, and a
    // busy stretch there is caught up as before.
    clock.t += pacer.ahead();
    pacer.note_time(clock.t);
    for (unsigned i = 1; i <= 10 * PollPacer::CHECK_EVERY; ++i) {
        clock.t += 1ms;
        ASSERT_EQ(pacer.empty_poll(), ZERO);
        if (i % PollPacer::CHECK_EVERY == 0) {
            ASSERT_GE(pacer.poll_clock(), clock.t - SLICE) << i;
        }
    }
}

TEST(PollPacer, QuietPollsTakenAtOnceCountAsTakenOneByOne) {
    FakeClock clock;
    PollPacer one(clock, PollPacer::LONGEST_SLEEP);
    PollPacer many(clock, PollPacer::LONGEST_SLEEP);
    int64_t sleeps = 0;
    for (int round = 0; round < 2000; ++round) {
        Duration a = one.empty_poll();
        Duration b = many.empty_poll();
        ASSERT_EQ(a, b) << round;
        sleeps += a != ZERO;
        unsigned n = many.quiet_left();
        ASSERT_LT(n, PollPacer::CHECK_EVERY_FAR_AHEAD);
        for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(one.quiet_poll());
        ASSERT_FALSE(one.quiet_poll());
        many.quiet_polls(n);
        ASSERT_EQ(one.poll_clock(), many.poll_clock()) << round;
        clock.t += a;
    }
    EXPECT_GT(sleeps, 0);
}

TEST(PollPacer, RestartForgetsWhatWasOwed) {
    FakeClock clock;
    PollPacer pacer(clock);
    for (int i = 0; i < 100; ++i) pacer.empty_poll();
    pacer.restart();
    EXPECT_EQ(pacer.poll_clock(), clock.t);
    EXPECT_EQ(pacer.empty_poll(), ZERO);
}

}  // namespace
