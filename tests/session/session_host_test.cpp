// The real host over a line of the test's own: flush points, the order of
// saving and sending, keys, pacing, and the ways a run ends.
#include "session/session_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/plugin_entry.h"
#include "screen/key_input.h"
#include "tests/support/temp_dir.h"
#include "term/terminal_decoder.h"
#include "tests/support/test_host.h"

namespace {

// The pacer's figures in nanoseconds, as the fake clock counts.
constexpr int64_t SLICE_NS = PollPacer::SLICE.count();
constexpr int64_t MIN_SLEEP_NS = PollPacer::MIN_SLEEP.count();

struct FakeClock : SessionClock {
    int64_t t = 1'000'000'000'000;
    std::time_t wall = 1'700'000'000;
    long second_calls = 0;
    time_point now() override { return time_point(duration(t)); }
    void sleep_for(duration d) override {
        int64_t ns = d.count();
        t += ns;
        events->push_back("sleep " + std::to_string(ns / 1'000'000) + "ms");
    }
    // Moves on one second every 1000 reads, so the calibration ends.
    std::time_t seconds() override { return wall + std::time_t(second_calls++ / 1000); }
    std::vector<std::string>* events = nullptr;
};

struct FakeChannel : Line {
    FakeClock* clock = nullptr;
    std::vector<std::string>* events = nullptr;
    std::string sent;
    // Input, each part arriving at its time.
    std::deque<std::pair<int64_t, std::string>> input;
    bool dropped = false;
    long waits = 0;
    int64_t waited_us = 0;
    std::vector<std::vector<int>> others;  // each wait's other descriptors
    WindowSize reported;

    void send(std::string_view bytes) override {
        sent.append(bytes);
        events->push_back("send " + std::to_string(bytes.size()));
    }
    bool read_available(std::string& into) override {
        while (!input.empty() && input.front().first <= clock->t) {
            into += input.front().second;
            input.pop_front();
        }
        return !dropped;
    }
    void wait(std::chrono::nanoseconds timeout, std::span<const int> wake) override {
        ++waits;
        events->push_back("wait");
        others.emplace_back(wake.begin(), wake.end());
        int64_t until = clock->t + int64_t(timeout.count());
        if (!input.empty() && input.front().first < until) until = std::max(clock->t, input.front().first);
        waited_us += (until - clock->t) / 1000;
        clock->t = until;
    }
    WindowSize window() override { return reported; }
    // Bytes that come `after_us` from now.
    void type(std::string bytes, int64_t after_us = 0) {
        input.emplace_back(clock->t + after_us * 1000, std::move(bytes));
    }
};

struct FakeSystem : SessionBackend {
    std::vector<std::string>* events = nullptr;
    std::vector<UserRecord> saves;
    std::vector<std::string> logs;
    std::vector<std::string> host_lines;  // log_event
    std::string refuse;                   // set: saves fail, for this reason
    SaveResult::Outcome refuse_as = SaveResult::Outcome::Failed;  // and this way
    int refusals_left = -1;               // saves refused before the store is back; -1: all
    int refused = 0;
    long polls = 0;
    long stop_after = -1;  // polls; -1: never
    std::string reason = "Time limit exceeded";
    std::vector<int> wake;       // the descriptors the waits end on
    std::string own_keys;        // added to the next read, as a spy's
    std::vector<bool> from_line; // each read: whether the line brought anything
    FakeClock* clock = nullptr;
    MonotonicClock::time_point due = MonotonicClock::time_point::max();  // next_due()
    std::vector<int64_t> asked;  // when keep_going was asked, by the clock
    std::span<const int> wake_fds() override { return wake; }
    MonotonicClock::time_point next_due() override { return due; }
    void line_read(SessionHost& /*host*/, bool line_brought, std::string& keys) override {
        from_line.push_back(line_brought);
        keys += std::exchange(own_keys, {});
    }
    void log(std::string_view line) override { logs.emplace_back(line); }
    void log_event(std::string_view line) override { host_lines.emplace_back(line); }
    SaveResult save_record(const UserRecord& user) override {
        if (!refuse.empty() && refusals_left != 0) {
            events->push_back("save refused");
            SaveResult result{refuse_as, refuse};
            ++refused;
            if (refusals_left > 0 && --refusals_left == 0) refuse.clear();
            return result;
        }
        saves.push_back(user);
        events->push_back("save");
        return {};
    }
    bool keep_going(SessionHost& /*host*/, std::string& why) override {
        if (clock != nullptr && (asked.empty() || asked.back() != clock->t)) asked.push_back(clock->t);
        // A timer, once looked at, is over.
        if (clock != nullptr && clock->now() >= due) due = MonotonicClock::time_point::max();
        if (stop_after >= 0 && ++polls > stop_after) {
            why = reason;
            return false;
        }
        return true;
    }
};

// A session host over the fakes, the record saved as it is: the console's
// terminal, or a caller's.
struct HostRig {
    explicit HostRig(bool console = true)
        : terminal(Charset::Utf8, console), host(channel, terminal, system) {
        clock.events = &events;
        channel.clock = &clock;
        channel.events = &events;
        system.events = &events;
        system.clock = &clock;
        host.set_clock(clock);
        host.sys_dir = sys_dir.path;  // where a run writes its activity file
        host.user.city().assign("Bergen");
        host.user.set_user_flags(UF_ANSI);
        host.mark_record_saved();
    }

    // Runs code as the plug-in would, with this host active.
    SessionHost::End run(const std::function<void()>& code) { return host.run_screen(code); }

    TempDir sys_dir;
    std::vector<std::string> events;
    FakeClock clock;
    FakeChannel channel;
    FakeSystem system;
    Terminal terminal;
    SessionHost host;
};

class SessionHostTest : public ::testing::Test, protected HostRig {};

TEST_F(SessionHostTest, AnEmptyPollSendsWhatChangedAndThenNothing) {
    run([&] {
        host_gotoxy(10, 3);
        host_print("Hello %s", "there");
        EXPECT_EQ(host_peek_key(), 0);
        size_t after_first = channel.sent.size();
        EXPECT_GT(after_first, 0u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(host_peek_key(), 0);
        EXPECT_EQ(channel.sent.size(), after_first) << "an idle poll with nothing changed sends 0 bytes";
        // The polls are ahead of the clock now: the change waits for its
        // time and goes out within the next millisecond of polls.
        host_putc('!');
        int polls = 0;
        while (channel.sent.size() == after_first && polls < 100) {
            EXPECT_EQ(host_peek_key(), 0);
            ++polls;
        }
        EXPECT_GT(channel.sent.size(), after_first);
        EXPECT_LE(polls, 1'000'000 / SLICE_NS + 1);
    });
    EXPECT_EQ(host.screen.row_bytes(3).substr(9, 12), "Hello there!");
    EXPECT_TRUE(system.saves.empty()) << "the record never changed";
}

TEST_F(SessionHostTest, TheRecordIsSavedBeforeTheScreenThatShowsIt) {
    run([&] {
        host_peek_key();
        events.clear();
        host_data_block.current_user->city().assign("Oslo");
        host_gotoxy(22, 6);
        host_print("%-25s", "Oslo");
        host_peek_key();
    });
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "save");
    EXPECT_EQ(events[1].rfind("send", 0), 0u) << events[1];
    ASSERT_EQ(system.saves.size(), 1u);
    EXPECT_EQ(system.saves[0].city().view(), "Oslo");
}

TEST_F(SessionHostTest, EveryFlushPointFlushes) {
    // host_wait_key, host_delay and the end of a run are flush points as
    // well as the empty poll.
    struct Point {
        const char* name;
        std::function<void()> call;
    };
    std::vector<Point> points = {
        {"wait_key", [&] { channel.type("x"); host_wait_key(); }},
        {"delay", [] { host_delay(39); }},
        {"end of run", [] {}},
    };
    for (const Point& p : points) {
        events.clear();
        channel.sent.clear();
        run([&] {
            host_peek_key();
            events.clear();
            host_data_block.current_user->set_level(uint16_t(host_data_block.current_user->level() + 1));
            host_print("%s", p.name);
            p.call();
        });
        ASSERT_GE(events.size(), 2u) << p.name;
        EXPECT_EQ(events[0], "save") << p.name;
        EXPECT_EQ(events[1].rfind("send", 0), 0u) << p.name << ": " << events[1];
    }
}

TEST_F(SessionHostTest, PrintOutputsEveryByteItsFormatProducesNulIncluded) {
    run([&] {
        host_gotoxy(1, 1);
        host_print("%c", 0);
        host_print("a%cb", 0);
        host_print("%s", std::string(600, 'x').c_str());  // longer than any small buffer
    });
    EXPECT_EQ(host.screen.cell(1, 1).ch, 0);
    EXPECT_EQ(host.screen.cell(2, 1).ch, 'a');
    EXPECT_EQ(host.screen.cell(3, 1).ch, 0);
    EXPECT_EQ(host.screen.cell(4, 1).ch, 'b');
    EXPECT_EQ(host.screen.cell(44, 8).ch, 'x');  // 604 bytes from column 1
    EXPECT_EQ(host.screen.cursor_column(), 45);
    EXPECT_EQ(host.screen.cursor_row(), 8);
}

TEST_F(SessionHostTest, ATtyCallerGetsEveryPrintedByteHoweverLongThePrint) {
    Terminal tty(Charset::Utf8, /*console=*/false);
    SessionHost plain(channel, tty, system);
    plain.set_clock(clock);
    plain.user.set_user_flags(0);  // neither ANSI nor Avatar
    plain.mark_record_saved();
    const std::string text = std::string(2500, 'x') + "\r\n" + std::string(2500, 'y');
    plain.run_screen([&] {
        host_print("%s", text.c_str());
        host_putc('z');
    });
    EXPECT_EQ(std::count(channel.sent.begin(), channel.sent.end(), 'x'), 2500);
    EXPECT_EQ(std::count(channel.sent.begin(), channel.sent.end(), 'y'), 2500);
    EXPECT_EQ(channel.sent.back(), 'z');
}

TEST_F(SessionHostTest, KeysAreTranslatedAndTakenOneByOne) {
    std::string got;
    run([&] {
        channel.type("\x1bOA\x7f\r\nb");
        for (int i = 0; i < 20; ++i) {
            int k = host_peek_key();
            if (k != 0) got.push_back(char(k));
        }
    });
    EXPECT_EQ(got, "\x1b[A\x08\rb");
}

TEST_F(SessionHostTest, IdlePollsSleepOnTheLineAndAKeyEndsTheSleep) {
    run([&] {
        // A second's worth of empty polls.
        for (int64_t i = 0; i < 1'000'000'000 / SLICE_NS; ++i) host_peek_key();
    });
    EXPECT_NEAR(double(channel.waited_us), 1e6, 2500);
    EXPECT_LE(channel.waits, 1'000'000 / (MIN_SLEEP_NS / 1000) + 1);

    channel.waited_us = 0;
    int key = 0;
    long polls = 0;
    run([&] {
        channel.type("k", 300'000);  // comes after 0.3 s
        while ((key = host_peek_key()) == 0) ++polls;
    });
    EXPECT_EQ(key, 'k');
    // The polls may have run up to a quantum ahead when the key came.
    EXPECT_GE(double(polls), 300'000'000.0 / double(SLICE_NS) - 200);
    EXPECT_LE(double(polls),
              double(300'000'000 + MIN_SLEEP_NS) / double(SLICE_NS) + 200);
    EXPECT_NEAR(double(channel.waited_us), 300'000, 2500);
}

// Where a request ends the sleep, a waiting host sleeps until the next
// thing due (the backend's next timer), within the longest sleep, and the
// backend is asked as soon as it is due; host_wait_key waits the same way.
TEST_F(SessionHostTest, AWaitingHostSleepsUntilTheNextThingDue) {
    using TimePoint = MonotonicClock::time_point;
    host.set_longest_sleep(PollPacer::LONGEST_SLEEP);
    const int64_t due_ns = 2'300'000'000;
    for (bool at_a_key : {false, true}) {
        const int64_t start = clock.t;
        system.due = TimePoint(std::chrono::nanoseconds(start + due_ns));
        system.asked.clear();
        channel.waits = 0;
        run([&] {
            if (at_a_key) {
                channel.type("k", 12'000'000);
                host_wait_key();
            } else {
                for (int64_t i = 0; i < 12'000'000'000 / SLICE_NS; ++i) host_peek_key();
            }
        });
        // Asked at the start, at the timer, and after each longest sleep.
        std::vector<int64_t> after;
        for (int64_t t : system.asked) {
            if (t > start) after.push_back(t - start);
        }
        ASSERT_FALSE(after.empty()) << at_a_key;
        EXPECT_GE(after[0], due_ns) << at_a_key;
        EXPECT_LE(after[0], due_ns + 2 * PollPacer::NEAREST_SLEEP.count()) << at_a_key;
        EXPECT_LE(channel.waits, 4) << at_a_key << ": 2.3 s, then two sleeps of 5 s";
        std::string left;
        channel.read_available(left);
    }
}

// The one wait on the line ends on the backend's descriptors too (the
// node's socket, the spies), and what the backend adds to a read (a spy's
// keys) is typed; only the line's own bytes count as the caller's.
TEST_F(SessionHostTest, TheBackendsDescriptorsEndTheWaitsAndItsKeysAreTyped) {
    system.wake = {7, 9};
    run([&] {
        for (int64_t i = 0; i < 500'000'000 / SLICE_NS; ++i) host_peek_key();
    });
    ASSERT_FALSE(channel.others.empty());
    for (const std::vector<int>& wake : channel.others) EXPECT_EQ(wake, system.wake);

    int key = 0;
    system.from_line.clear();
    system.own_keys = "w";
    run([&] {
        while ((key = host_peek_key()) == 0) {
        }
    });
    EXPECT_EQ(key, 'w');
    ASSERT_FALSE(system.from_line.empty());
    EXPECT_FALSE(system.from_line.back()) << "a spy's key is no input of the caller's";

    system.from_line.clear();
    channel.type("k", 1000);
    run([&] {
        while ((key = host_peek_key()) == 0) {
        }
    });
    EXPECT_EQ(key, 'k');
    EXPECT_TRUE(system.from_line.back());

    // Keys typed before the host read the line are no news of the line's.
    system.from_line.clear();
    host.add_typeahead("t");
    run([&] {
        while ((key = host_peek_key()) == 0) {
        }
    });
    EXPECT_EQ(key, 't');
    EXPECT_FALSE(system.from_line.front());
}

TEST_F(SessionHostTest, TheScreenIsSentBeforeEverySleep) {
    run([&] {
        host_print("a");
        // Enough empty polls to run ahead of the clock into a sleep.
        for (int64_t i = 0; i < 2 * MIN_SLEEP_NS / SLICE_NS; ++i) {
            host_peek_key();
        }
    });
    auto first_wait = std::find(events.begin(), events.end(), "wait");
    auto first_send = std::find_if(events.begin(), events.end(),
                                   [](const std::string& e) { return e.rfind("send", 0) == 0; });
    ASSERT_NE(first_wait, events.end());
    EXPECT_LT(first_send, first_wait);
}

TEST_F(SessionHostTest, AScreenOfPollsAheadOfTheClockWaitsForItsTime) {
    int64_t made_at = 0;
    run([&] {
        // Idle polls, ahead of the clock but short of a sleep.
        for (int64_t i = 0; i < MIN_SLEEP_NS / SLICE_NS / 2; ++i) {
            host_peek_key();
        }
        events.clear();
        host_print("a");  // a footer frame, say
        made_at = clock.t;
        for (int i = 0; i < 20; ++i) host_peek_key();
    });
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "wait");
    EXPECT_EQ(events[1], "send 1");
    EXPECT_GE(clock.t - made_at, MIN_SLEEP_NS / 2 - 2 * SLICE_NS);
}

TEST_F(SessionHostTest, FramesOfPollsAheadOfTheClockWithinAMillisecondGoOutTogether) {
    // The footer's blank and the frame two polls after it: one send at the
    // blank's time, with the frame in it.
    run([&] {
        for (int64_t i = 0; i < MIN_SLEEP_NS / SLICE_NS / 2; ++i) host_peek_key();
        events.clear();
        host_print("a");
        host_peek_key();
        host_peek_key();
        host_print("b");
        for (int i = 0; i < 20; ++i) host_peek_key();
        host_print("c");  // 2 ms of polls on: a send of its own
        for (int i = 0; i < 20; ++i) host_peek_key();
    });
    std::vector<std::string> sends;
    for (const auto& e : events) {
        if (e.rfind("send", 0) == 0) sends.push_back(e);
    }
    EXPECT_EQ(sends, (std::vector<std::string>{"send 2", "send 1"}));
    EXPECT_EQ(host.screen.row_bytes(1).substr(0, 3), "abc");
}

TEST(SessionHostTyping, AFooterFrameLastsItsPollsWhileTheCallerTypes) {
    // Frames of 45,000 idle polls, 4.5 s of them, and a key every 0.2 s
    // for 18 s, as a node or the console paces them: the polls that ran
    // ahead when a key came are not counted again, so the footer turns
    // about every 4.5 s, not at every key.  An arrow key is an ESC
    // sequence, whose short polls keep real time.
    struct Case {
        std::string bytes;
        uint16_t key;
    } cases[] = {{"x", 'x'}, {"\x1b[B", KEY_DOWN}};
    for (const Case& c : cases) {
        HostRig rig;
        rig.host.set_longest_sleep(PollPacer::LONGEST_SLEEP);
        const AnimFrame frames[] = {{"%1,1%A", 45'000}, {"%1,1%B", 45'000}};
        AnimControl control{2, 0};
        KeyPollSettings settings{0, 0, 0, 0, 0};
        uint32_t release = 0;
        AnimState state{};
        int turns = 0;
        int64_t start = rig.clock.t;
        rig.run([&] {
            uint8_t shown = 0;
            for (int k = 0; k < 90; ++k) {
                rig.channel.type(c.bytes, 200'000);
                EXPECT_EQ(get_key(frames, &control, &settings, &release, &state), c.key);
                uint8_t now = rig.host.screen.cell(1, 1).ch;
                if (now != shown) ++turns;
                shown = now;
            }
        });
        EXPECT_NEAR(double(rig.clock.t - start) / 1e9, 18.0, 0.1);
        EXPECT_GE(turns, 3) << c.bytes;
        EXPECT_LE(turns, 6) << c.bytes << ": 18 s of frames that last 4.5 s";
    }
}

TEST_F(SessionHostTest, TheAnswerToAKeyGoesOutAtOnceWhenThePollsAreAhead) {
    run([&] {
        for (int64_t i = 0; i < MIN_SLEEP_NS / SLICE_NS / 2; ++i) {
            host_peek_key();
        }
        channel.type("k");
        int key = 0;
        while ((key = host_peek_key()) == 0) {
        }
        EXPECT_EQ(key, 'k');
        events.clear();
        host_print("k");
        host_peek_key();
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "send 1");
}

TEST_F(SessionHostTest, DelayPausesAndWakesOnNothing) {
    run([&] {
        channel.type("z");
        int64_t before = clock.t;
        host_delay(500);
        EXPECT_EQ(clock.t - before, 500'000'000);
        EXPECT_EQ(host_peek_key(), 'z');
    });
    EXPECT_EQ(channel.waits, 0);
}

TEST_F(SessionHostTest, WaitKeyTakesOneKeyAndDiscardsIt) {
    int next = 0;
    run([&] {
        channel.type("q", 2'000'000);
        channel.type("r", 2'000'001);
        host_wait_key();
        while ((next = host_peek_key()) == 0) {
        }
    });
    EXPECT_EQ(next, 'r');
}

TEST_F(SessionHostTest, ADroppedLineEndsTheRunAndKeepsTheRecord) {
    bool after = false;
    auto end = run([&] {
        host_data_block.current_user->city().assign("Tromso");
        channel.dropped = true;
        host_wait_key();
        after = true;
    });
    EXPECT_EQ(end, SessionHost::End::LineDropped);
    EXPECT_FALSE(after);
    ASSERT_EQ(system.saves.size(), 1u);
    EXPECT_EQ(system.saves.back().city().view(), "Tromso");
}

TEST_F(SessionHostTest, AStopEndsTheRunFromInsideAServiceAndTellsTheReason) {
    system.stop_after = 100;
    long polls = 0;
    auto end = run([&] {
        for (;;) {
            host_peek_key();
            ++polls;
        }
    });
    EXPECT_EQ(end, SessionHost::End::Stopped);
    // The system is asked on every 64th empty poll and after each sleep.
    EXPECT_GE(polls, 100);
    EXPECT_LE(polls, 101 * 64);  // the 101st answer is the stop
    EXPECT_EQ(host.stop_reason(), "Time limit exceeded");
    std::string row = host.screen.row_bytes(host.screen.cursor_row() - 1);
    EXPECT_EQ(row.substr(0, 19), "Time limit exceeded");
}

TEST_F(SessionHostTest, TheKindSixHandlerIsKept) {
    static int taken = 0;
    HostKeyHandler handler = [](int16_t key) { return ++taken, key == 0x4800 ? 1 : 0; };
    run([&] {
        host_install_handler(6, handler);
        EXPECT_TRUE(host.local_key(0x4800));
        EXPECT_FALSE(host.local_key(0x1234));
        host_remove_handler(6, handler);
        EXPECT_FALSE(host.local_key(0x4800));
    });
    EXPECT_EQ(taken, 2);
}

TEST_F(SessionHostTest, TheDataBlockLeadsToTheHostsRecords) {
    host.node_number = 4;
    host.sys_dir = "/srv/bbs";
    run([&] {
        EXPECT_EQ(host_data_block.current_user, &host.user);
        EXPECT_EQ(host_data_block.config, &host.config);
        EXPECT_EQ(host_data_block.node_number, 4);
        EXPECT_STREQ(host_data_block.sys_dir, "/srv/bbs");
        EXPECT_EQ(host_data_block.host_version, 0x210);
    });
}

TEST_F(SessionHostTest, APlugInRunEndsWithTheScreenSentAndTheRecordKept) {
    // The plug-in's own start-up, on a caller without ANSI: it asks for a
    // key, turns ANSI on and wipes.  Esc afterwards leaves the editor if it
    // is there.
    host.user.set_user_flags(0);
    host.mark_record_saved();
    channel.type(" ", 1000);
    channel.type("\x1b", 3'000'000);
    system.stop_after = 50'000'000;  // a guard: the test must end
    auto end = host.run_plugin_once();
    EXPECT_EQ(end, SessionHost::End::Plugin);
    ASSERT_FALSE(system.saves.empty());
    EXPECT_EQ(system.saves.back().user_flags() & UF_ANSI, UF_ANSI);
    EXPECT_FALSE(channel.sent.empty());
    EXPECT_EQ(host.screen.cell(40, 12).attr, 0) << "the wipe leaves the screen black";
    // The wipe's pauses really pause.
    EXPECT_NE(std::find(events.begin(), events.end(), "sleep 500ms"), events.end());
}

}  // namespace

TEST_F(SessionHostTest, TheCalibrationsSecondEndsAtOnceOncePastTheTable) {
    auto slept = [&] {
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.rfind("sleep", 0) == 0; });
    };
    run([&] {
        host_switch_a(0);
        host_switch_b(0);
        std::time_t start = host_clock();
        ASSERT_EQ(start, clock.wall);
        for (int i = 0; i < 199; ++i) host_print("%c", 0xFF);
        events.clear();
        EXPECT_EQ(host_clock(), start);  // not yet enough writes
        host_print("%c", 0xFF);
        EXPECT_EQ(host_clock(), start + 1);
        EXPECT_EQ(host_clock(), start + 1) << "the next second is told once";
        EXPECT_FALSE(slept()) << "nobody waits for the calendar";
        host_switch_a(1);
        host_switch_b(1);
        // The calendar has not moved on yet: the plug-in's clock does not go back.
        clock.second_calls = 0;
        EXPECT_EQ(host_clock(), start + 1);
        clock.second_calls = 2000;
        EXPECT_EQ(host_clock(), start + 2);
    });
}

namespace {

// The screens a recorder is told of, each row as text.
struct RowsRecorder : ScreenRecorder {
    std::vector<std::vector<std::string>> screens;
    void record(const LocalScreen& screen, size_t /*bytes_sent*/) override {
        std::vector<std::string> rows;
        for (int r = 1; r <= LocalScreen::ROWS; ++r) rows.push_back(screen.row_bytes(r));
        screens.push_back(std::move(rows));
    }
};

// The caller's screen as the bytes sent so far draw it, one row as text.
std::string shown_row(const std::string& sent, int row) {
    TerminalDecoder screen(/*utf8=*/true);
    screen.feed(sent);
    std::string text;
    for (int c = 0; c < screen.cols(); ++c) text += char(screen.cell0(c, row - 1).ch);
    return text;
}


// The screens a recorder is told of, with how many saves the store had
// taken when each went out.
struct SavesRecorder : RowsRecorder {
    const FakeSystem* system = nullptr;
    std::vector<size_t> saves_then;
    void record(const LocalScreen& screen, size_t bytes_sent) override {
        RowsRecorder::record(screen, bytes_sent);
        saves_then.push_back(system->saves.size());
    }
};

// The flush points a failing save can meet, each with the record's change
// made and shown on row 1 just before it.
struct FlushPoint {
    const char* name;
    std::function<void(FakeChannel&)> reach;
    bool in_run;  // the plug-in goes on after it
};

const FlushPoint kFlushPoints[] = {
    {"empty poll", [](FakeChannel&) { host_peek_key(); }, true},
    {"wait_key", [](FakeChannel& line) { line.type("x"); host_wait_key(); }, true},
    {"delay", [](FakeChannel&) { host_delay(20); }, true},
    {"before_exit", [](FakeChannel&) { host_before_exit(); }, true},
    {"end of run", [](FakeChannel&) {}, false},
    {"dropped line", [](FakeChannel& line) { line.dropped = true; host_wait_key(); }, false},
};

// One run: "City: Bergen" shown, then the store starts refusing, the city
// becomes Oslo on the screen and in the record, and the flush point is
// reached.  Where the plug-in goes on, it polls on (a key typed meanwhile
// must reach it) until the held screen is sent or the run ends.
struct HeldRun {
    HostRig rig;
    SavesRecorder recorder;
    size_t sent_before = 0;
    bool screen_held = false;  // the retry notice shown, nothing of the change
    int key_taken = 0;
    SessionHost::End end = SessionHost::End::Plugin;

    HeldRun(const FlushPoint& point, int refusals,
            SaveResult::Outcome outcome = SaveResult::Outcome::Failed) {
        recorder.system = &rig.system;
        rig.host.set_recorder(&recorder);
        rig.host.set_save_retry_seconds(5);
        end = rig.run([&] {
            host_gotoxy(1, 1);
            host_print("City: Bergen");
            host_peek_key();  // shown; nothing to save
            rig.system.refuse = "users.db: database is locked";
            rig.system.refuse_as = outcome;
            rig.system.refusals_left = refusals;
            sent_before = rig.channel.sent.size();
            host_data_block.current_user->city().assign("Oslo");
            host_gotoxy(7, 1);
            host_print("Oslo  ");
            point.reach(rig.channel);
            if (!point.in_run) return;
            screen_held = rig.host.holding_screen() &&
                          rig.channel.sent.find("Oslo", sent_before) == std::string::npos &&
                          shown_row(rig.channel.sent, 25).rfind(SAVE_RETRYING_TEXT, 0) == 0;
            rig.channel.type("k");
            for (long polls = 0; rig.host.holding_screen() && polls < 100'000'000; ++polls) {
                int key = host_peek_key();
                if (key != 0) key_taken = key;
            }
        });
    }
};

}  // namespace

// Whichever flush point finds the save failing, the screen with the change
// is held back, the caller is told on the bottom row that the board keeps
// trying, and the plug-in goes on taking keys; the store taking the record
// at a later try (about a second apart) sends the held screen, row 25 as
// the local screen has it.  No screen shows the change before the store
// holds it.
TEST(SessionHostSaveFailure, TheHeldScreenIsSentOnceATrySucceeds) {
    for (const FlushPoint& point : kFlushPoints) {
        HeldRun run(point, /*refusals=*/3);
        HostRig& rig = run.rig;
        EXPECT_EQ(run.end, point.name == std::string("dropped line") ? SessionHost::End::LineDropped
                                                                     : SessionHost::End::Plugin)
            << point.name;
        if (point.in_run) {
            EXPECT_TRUE(run.screen_held) << point.name << ": " << rig.channel.sent.substr(run.sent_before);
            EXPECT_EQ(run.key_taken, 'k') << point.name;
        }
        EXPECT_FALSE(rig.host.holding_screen()) << point.name;
        EXPECT_EQ(rig.system.refused, 3) << point.name;
        ASSERT_EQ(rig.system.saves.size(), 1u) << point.name;
        EXPECT_EQ(rig.system.saves[0].city().view(), "Oslo") << point.name;
        EXPECT_EQ(rig.host.user.city().view(), "Oslo") << point.name;
        EXPECT_TRUE(rig.host.save_error().empty()) << point.name;

        ASSERT_EQ(run.recorder.screens.size(), run.recorder.saves_then.size());
        bool retry_shown = false;
        for (size_t k = 0; k < run.recorder.screens.size(); ++k) {
            const auto& rows = run.recorder.screens[k];
            if (rows[0].find("Oslo") != std::string::npos) {
                EXPECT_EQ(run.recorder.saves_then[k], 1u) << point.name << ": screen " << k;
            }
            if (rows[24].rfind(SAVE_RETRYING_TEXT, 0) == 0) retry_shown = true;
        }
        EXPECT_TRUE(retry_shown) << point.name;
        if (point.name != std::string("dropped line")) {
            EXPECT_EQ(shown_row(rig.channel.sent, 1).substr(0, 12), "City: Oslo  ") << point.name;
            EXPECT_EQ(shown_row(rig.channel.sent, 25), rig.host.screen.row_bytes(25)) << point.name;
        }
        // Tries about a second apart on the host's clock: three refusals,
        // the fourth try taken.
        ASSERT_EQ(rig.system.host_lines.size(), 2u) << point.name;
        EXPECT_EQ(rig.system.host_lines[0],
                  "Cannot save the record of : users.db: database is locked; the screen is held "
                  "and the save tried again each second");
        EXPECT_EQ(rig.system.host_lines[1], "The record of  is saved after 3 s; the held screen is sent")
            << point.name;
    }
}

// The store refusing for the whole retry time ends the call wherever the
// save was first refused: the caller is told on the bottom row, the screen
// with the change never goes out, the record in memory is what the store
// has, the log says each step, and the call is over.
TEST(SessionHostSaveFailure, TheCallEndsWhenTheStoreStaysUnavailable) {
    for (const FlushPoint& point : kFlushPoints) {
        HeldRun run(point, /*refusals=*/-1);
        HostRig& rig = run.rig;
        EXPECT_EQ(run.end, SessionHost::End::SaveFailed) << point.name;
        if (point.in_run) {
            EXPECT_TRUE(run.screen_held) << point.name;
            EXPECT_EQ(run.key_taken, 'k') << point.name;
        }
        // A try each second from the first refusal to the fifth second.
        EXPECT_EQ(rig.system.refused, 6) << point.name;

        std::string tail = rig.channel.sent.substr(run.sent_before);
        EXPECT_EQ(tail.find("Oslo"), std::string::npos) << point.name << ": " << tail;
        EXPECT_EQ(shown_row(rig.channel.sent, 1).substr(0, 12), "City: Bergen") << point.name;
        EXPECT_EQ(shown_row(rig.channel.sent, 25).substr(0, SAVE_FAILED_TEXT.size()), SAVE_FAILED_TEXT)
            << point.name;
        ASSERT_FALSE(run.recorder.screens.empty()) << point.name;
        for (const auto& rows : run.recorder.screens) {
            EXPECT_EQ(rows[0].find("Oslo"), std::string::npos) << point.name << ": " << rows[0];
        }
        EXPECT_EQ(run.recorder.screens.back()[24].substr(0, SAVE_FAILED_TEXT.size()), SAVE_FAILED_TEXT)
            << point.name;

        EXPECT_TRUE(rig.system.saves.empty()) << point.name;
        EXPECT_EQ(rig.host.user.city().view(), "Bergen") << point.name << ": as last saved";
        EXPECT_EQ(rig.host.save_error(), "users.db: database is locked") << point.name;
        ASSERT_EQ(rig.system.host_lines.size(), 2u) << point.name;
        EXPECT_NE(rig.system.host_lines[0].find("the save tried again each second"), std::string::npos)
            << rig.system.host_lines[0];
        EXPECT_EQ(rig.system.host_lines[1],
                  "Cannot save the record of  for 5 s: users.db: database is locked; the call ends");

        // The call is over: nothing more is saved or sent, and no run starts.
        size_t sent_at_end = rig.channel.sent.size();
        rig.system.refuse.clear();
        rig.host.user.city().assign("Oslo");
        rig.host.flush();
        bool ran = false;
        EXPECT_EQ(rig.run([&] { ran = true; }), SessionHost::End::SaveFailed) << point.name;
        EXPECT_FALSE(ran) << point.name;
        EXPECT_FALSE(rig.host.save_record()) << point.name;
        EXPECT_TRUE(rig.system.saves.empty()) << point.name;
        EXPECT_EQ(rig.channel.sent.size(), sent_at_end) << point.name;
    }
}

// A store that failed is tried again for the retry time; one that refuses
// the record has answered, and the call ends at the first refusal: told
// at once, without the words that promise another try, the record as last
// saved.
TEST(SessionHostSaveFailure, ARefusalEndsTheCallAtOnceAFailureIsTriedAgain) {
    struct Case {
        SaveResult::Outcome outcome;
        int tries;
        bool told_retrying;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {SaveResult::Outcome::Failed, 6, true,
         {"Cannot save the record of : users.db: database is locked; the screen is held and the "
          "save tried again each second",
          "Cannot save the record of  for 5 s: users.db: database is locked; the call ends"}},
        {SaveResult::Outcome::Refused, 1, false,
         {"Cannot save the record of : users.db: database is locked; the store refuses it, the "
          "call ends"}},
    };
    for (const Case& c : cases) {
        for (const FlushPoint& point : kFlushPoints) {
            std::string name = std::string(point.name) +
                               (c.outcome == SaveResult::Outcome::Refused ? " (refused)" : " (failed)");
            HeldRun run(point, /*refusals=*/-1, c.outcome);
            HostRig& rig = run.rig;
            EXPECT_EQ(run.end, SessionHost::End::SaveFailed) << name;
            EXPECT_EQ(rig.system.refused, c.tries) << name;
            EXPECT_EQ(rig.system.host_lines, c.lines) << name;
            std::string tail = rig.channel.sent.substr(run.sent_before);
            EXPECT_EQ(tail.find("Oslo"), std::string::npos) << name << ": " << tail;
            EXPECT_EQ(tail.find(SAVE_RETRYING_TEXT) != std::string::npos, c.told_retrying) << name;
            EXPECT_EQ(shown_row(rig.channel.sent, 25).substr(0, SAVE_FAILED_TEXT.size()),
                      SAVE_FAILED_TEXT)
                << name;
            EXPECT_EQ(rig.host.user.city().view(), "Bergen") << name << ": as last saved";
            EXPECT_EQ(rig.host.save_error(), "users.db: database is locked") << name;
            EXPECT_FALSE(rig.host.holding_screen()) << name;
        }
    }
}

// A caller without ANSI gets what was printed as a stream: that stream,
// too, is held back while the store refuses, the notice comes as a line of
// its own, and the stream follows once the store takes the record.
TEST(SessionHostSaveFailure, APlainTerminalGetsThePrintedChangeOnlyOnceSaved) {
    HostRig rig(/*console=*/false);
    rig.host.user.set_user_flags(0);
    rig.host.mark_record_saved();
    size_t sent_before = 0;
    std::string while_held;
    SessionHost::End end = rig.run([&] {
        host_print("City: Bergen\r\n");
        host_peek_key();
        rig.system.refuse = "no space left";
        rig.system.refusals_left = 2;
        sent_before = rig.channel.sent.size();
        host_data_block.current_user->city().assign("Oslo");
        host_print("City: Oslo\n");
        host_peek_key();
        while_held = rig.channel.sent.substr(sent_before);
        while (rig.host.holding_screen()) host_peek_key();
    });
    EXPECT_EQ(end, SessionHost::End::Plugin);
    ASSERT_GT(sent_before, 0u);
    EXPECT_EQ(while_held, "\r\n" + std::string(SAVE_RETRYING_TEXT) + "\r\n");
    EXPECT_EQ(rig.channel.sent.substr(sent_before),
              "\r\n" + std::string(SAVE_RETRYING_TEXT) + "\r\nCity: Oslo\r\n");
    ASSERT_EQ(rig.system.saves.size(), 1u);
}

// The record saved outside a run (the login counting the call) is tried
// until the store takes it or the retry time is over; in the second case
// the next run ends at once.
TEST(SessionHostSaveFailure, OutsideARunTheSaveWaitsForTheStore) {
    {
        HostRig rig;
        rig.system.refuse = "users.db: disk I/O error";
        rig.system.refusals_left = 2;
        rig.host.user.set_num_calls(rig.host.user.num_calls() + 1);
        int64_t before = rig.clock.t;
        EXPECT_TRUE(rig.host.save_record());
        EXPECT_EQ(std::chrono::nanoseconds(rig.clock.t - before), 2 * SAVE_RETRY_INTERVAL);
        EXPECT_EQ(rig.channel.sent, "\r\n" + std::string(SAVE_RETRYING_TEXT) + "\r\n");
        ASSERT_EQ(rig.system.saves.size(), 1u);
        EXPECT_EQ(rig.system.saves[0].num_calls(), 1u);
        bool ran = false;
        EXPECT_EQ(rig.run([&] { ran = true; }), SessionHost::End::Plugin);
        EXPECT_TRUE(ran);
    }
    {
        HostRig rig;
        rig.host.set_save_retry_seconds(3);
        rig.system.refuse = "users.db: disk I/O error";
        rig.host.user.set_num_calls(rig.host.user.num_calls() + 1);
        EXPECT_FALSE(rig.host.save_record());
        EXPECT_EQ(rig.system.refused, 4);
        EXPECT_EQ(rig.channel.sent, "\r\n" + std::string(SAVE_RETRYING_TEXT) + "\r\n\r\n" +
                                        std::string(SAVE_FAILED_TEXT) + "\r\n");
        EXPECT_EQ(rig.host.user.num_calls(), 0u) << "back to what the store has";
        bool ran = false;
        rig.system.stop_after = 1000;  // a guard: the plug-in must not start, let alone wait
        EXPECT_EQ(rig.host.run_plugin_once(), SessionHost::End::SaveFailed);
        EXPECT_EQ(rig.run([&] { ran = true; }), SessionHost::End::SaveFailed);
        EXPECT_FALSE(ran);
        EXPECT_EQ(rig.system.host_lines.size(), 2u);
    }
}

TEST_F(SessionHostTest, TheTerminalFollowsTheWindowTheLineReports) {
    TerminalDecoder term(true, {60, 25});
    // Empty polls enough to run into a sleep on the line and look at it
    // after.
    auto polls = [] {
        for (int64_t i = 0; i < 2 * MIN_SLEEP_NS / SLICE_NS; ++i) {
            EXPECT_EQ(host_peek_key(), 0);
        }
    };
    run([&] {
        host_gotoxy(10, 3);
        host_print("near");
        host_gotoxy(70, 3);
        host_print("far");
        polls();
        EXPECT_EQ(terminal.window_cols(), 80) << "no size reported: the form's own";
        // A smaller window: the next look at the line takes it, and the
        // flush after it repaints what fits.
        channel.reported = {60, 25, 1};
        size_t before = channel.sent.size();
        polls();
        EXPECT_EQ(terminal.window_cols(), 60);
        term.feed(channel.sent.substr(before));
        EXPECT_EQ(term.cell0(9, 2).ch, 'n');
        EXPECT_EQ(term.cell0(59, 2).ch, ' ') << "nothing past the window's edge";
        EXPECT_EQ(term.scrolls, 0);
        // The same size reported again repaints as well: the terminal may
        // have lost what it showed.
        term.feed("\x1b[3;10Hxxxx");
        channel.reported = {60, 25, 2};
        before = channel.sent.size();
        polls();
        term.feed(channel.sent.substr(before));
        EXPECT_EQ(term.cell0(9, 2).ch, 'n');
        // No new report, nothing to send.
        before = channel.sent.size();
        polls();
        EXPECT_EQ(channel.sent.size(), before);
    });
}

TEST_F(SessionHostTest, AHostTakesTheWindowTheLineHasReportedAlready) {
    channel.reported = {132, 43, 4};
    Terminal other(Charset::Utf8, false);
    SessionHost second(channel, other, system);
    EXPECT_EQ(other.window_cols(), 132);
    EXPECT_EQ(other.window_rows(), 43);
}
