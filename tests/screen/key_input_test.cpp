// Key input: the escape sequences, the key handler's slot, the idle
// animation counted in empty polls, parking and the release counter.
#include "screen/key_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugin_entry.h"
#include "tests/support/test_host.h"

namespace {

// An idle context that a test fills as it needs; the animation is off
// until frames are given.
struct Idle {
    std::vector<AnimFrame> frames;
    AnimControl control{0, 0};
    // In order: release kind, release interval in idle polls, parking column, parking row, and
    // whether to draw the block cursor. All zero turns the idle work of these settings off.
    KeyPollSettings settings{0, 0, 0, 0, 0};
    uint32_t release_polls_left = 0;
    // All zero means no frame is on screen yet, so the animation starts with its first frame.
    AnimState state{0, 0, 0, 0};

    // Sets the frames but leaves state alone, so an animation already under way is not restarted
    // by this.
    void animate(std::vector<AnimFrame> f, uint8_t play_once = 0) {
        frames = std::move(f);
        // The count comes from frames, not from f, which has been moved from by now. It is kept in
        // a byte, so more than 255 frames would wrap.
        control = {uint8_t(frames.size()), play_once};
    }
    uint16_t key() {
        return get_key(frames.data(), &control, &settings, &release_polls_left, &state);
    }
};

// Keys until the script is used up (the host then ends the run).
std::vector<uint16_t> all_keys(TestHost& host, Idle& idle) {
    std::vector<uint16_t> out;
    try {
        // The loop has no exit of its own: the host throws PluginLeave out of get_key when the
        // script and its trailing polls are used up.
        for (;;) out.push_back(idle.key());
    } catch (const PluginLeave&) {
    }
    // PluginLeave alone does not prove that the script ran out, so the reason for leaving is
    // checked as well.
    EXPECT_TRUE(host.ended_by_script());
    return out;
}

// Records the idle poll at which each frame text is printed: frames are
// one letter each, so a putc of a capital letter marks a frame.
struct FrameLog {
    std::vector<std::pair<long, char>> prints;
    explicit FrameLog(TestHost& host) {
        // The callback holds the address of this log and of the host, so the log must not be
        // copied or moved and must outlive the key reads it records.
        host.on_trace = [this, &host](const std::string& line) {
            if (line.rfind("putc ", 0) != 0) return;
            int c = std::stoi(line.substr(5));
            // Traced characters are decimal codes, so "putc 65" is frame A. The range keeps out
            // the block cursor's "putc 219".
            if (c >= 'A' && c <= 'Z') prints.emplace_back(host.empty_polls, char(c));
        };
    }
};

std::string hex(uint16_t k) {
    // Needs 7 bytes: "0x", four digits and the closing zero.
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", k);
    return b;
}

// The handler's slot lives outside the fixture and would carry a key from one test into the next,
// so it is emptied on both sides of each test.
class KeyInput : public ::testing::Test {
protected:
    void SetUp() override { reset_key_input_state(); }
    void TearDown() override { reset_key_input_state(); }
    TestHost host;
    Idle idle;
};

}  // namespace

TEST_F(KeyInput, PlainBytesComeBackUnchangedWithoutCaseFolding) {
    host.keys("aZ\r\x08\x09~\xFF\x81");
    // Bytes above 127 must come back as 0x00FF and 0x0081; sign extension would turn them into
    // 0xFFFF and 0xFF81.
    std::vector<uint16_t> expected = {'a', 'Z', 13, 8, 9, '~', 0xFF, 0x81};
    EXPECT_EQ(all_keys(host, idle), expected);
}

TEST_F(KeyInput, ALoneEscIsKnownAfter5000EmptyPolls) {
    // An ESC with a byte close enough behind it is swallowed, even if the two form no known
    // sequence: x after 4999 empty polls comes back alone.
    struct Case {
        int polls_before_follow;  // -1: nothing follows
        std::vector<uint16_t> keys;
    } cases[] = {
        {-1, {27}},
        {4999, {'x'}},       // the 5000th poll still counts as "behind the ESC"
        {5000, {27, 'x'}},   // one more and the ESC stands alone
        {0, {'x'}},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        h.key(27);
        if (c.polls_before_follow >= 0) h.key('x', c.polls_before_follow);
        // Has to be more than 5000, or the host would end the run before the lone ESC is given
        // out.
        h.polls_after_script = 6000;
        Idle i;
        EXPECT_EQ(all_keys(h, i), c.keys) << "x after " << c.polls_before_follow << " polls";
    }
}

TEST_F(KeyInput, NoIdleWorkRunsWhileWaitingForTheByteBehindEsc) {
    idle.animate({{"A", 0}});
    idle.settings = {1, 1, 0, 0, 0};
    idle.release_polls_left = 1;
    host.key(27);
    host.polls_after_script = 6000;
    FrameLog log(host);
    EXPECT_EQ(idle.key(), 27);
    EXPECT_TRUE(log.prints.empty());
    // One peek finds the ESC and 5000 more find nothing. An idle poll would have printed frame A
    // at once.
    EXPECT_EQ(host.peek_calls, 5001);
    EXPECT_EQ(idle.release_polls_left, 1u);
}

TEST_F(KeyInput, CursorSequences) {
    // ESC, or ESC and a bracket, is dropped and the byte behind it is either translated or
    // returned as it is. Just one byte is taken that way, so ESC [ 1 ~ leaves '1' and '~'. A
    // second ESC is such a byte too and opens no new sequence: ESC [ ESC [ A gives 27, '[' and
    // 'A'.
    struct Case {
        const char* bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"\x1b[A", {KEY_UP}},        {"\x1b[B", {KEY_DOWN}},      {"\x1b[C", {KEY_RIGHT}},
        {"\x1b[D", {KEY_LEFT}},      {"\x1b[H", {KEY_HOME}},      {"\x1b[K", {KEY_END}},
        {"\x1b[E", {'E'}},           {"\x1b[F", {'F'}},           {"\x1b[G", {'G'}},
        {"\x1b[I", {'I'}},           {"\x1b[J", {'J'}},           {"\x1b[a", {'a'}},
        {"\x1b[1~", {'1', '~'}},     {"\x1bx", {'x'}},            {"\x1bxA", {'x', 'A'}},
        {"\x1bOA", {'O', 'A'}},      {"\x1b\x1b", {27}},          {"\x1b[\x1b[A", {27, '[', 'A'}},
        {"[A", {'[', 'A'}},          {"\x1b[A\x1b[B", {KEY_UP, KEY_DOWN}},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        h.keys(c.bytes);
        Idle i;
        std::vector<uint16_t> got = all_keys(h, i);
        std::string shown;
        for (uint16_t k : got) shown += hex(k) + " ";
        // PrintToString escapes the control bytes, so a failure message does not send a cursor
        // sequence to the terminal.
        EXPECT_EQ(got, c.keys) << "bytes " << testing::PrintToString(std::string(c.bytes))
                               << " gave " << shown;
    }
}

// The limit of 5000 empty polls applies only to the byte right behind ESC. Once the bracket is
// there, the wait has no end and does the normal idle work.
TEST_F(KeyInput, TheFinalByteAfterEscBracketMayTakeForEverWhileTheAnimationRuns) {
    idle.animate({{"A", 10}, {"B", 10}});
    host.keys("\x1b[");
    host.key('A', 100000);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), KEY_UP);
    // 100000 idle polls at one frame every 12 polls.
    EXPECT_EQ(log.prints.size(), 8334u);
    // Frames fall on polls 1, 13, 25 and so on up to 1 + 12 * 8333 = 99997, which makes 8334 of
    // them.
    EXPECT_EQ(log.prints.front(), std::make_pair(1L, 'A'));
    EXPECT_EQ(log.prints[1], std::make_pair(13L, 'B'));
}

TEST_F(KeyInput, AHandlerKeyDuringEscBracketWinsAndTheFinalByteComesLater) {
    idle.animate({{"A", 3}});
    host.handler = cursor_key_handler;
    host.keys("\x1b[");
    host.local_key(KEY_DOWN, 20);
    host.key('A', 5);
    FrameLog log(host);
    // The handler's key ends the wait and the ESC and bracket are forgotten, so the late 'A' is a
    // plain letter and not KEY_UP.
    std::vector<uint16_t> expected = {KEY_DOWN, 'A'};
    EXPECT_EQ(all_keys(host, idle), expected);
    EXPECT_FALSE(log.prints.empty());
}

TEST_F(KeyInput, AWaitingCharacterGoesBeforeAHandlerKey) {
    // Calling the handler directly fills the slot before the first read, so that read finds both a
    // key in the slot and a waiting byte.
    EXPECT_EQ(cursor_key_handler(int16_t(KEY_LEFT)), 1);
    host.keys("q");
    std::vector<uint16_t> expected = {'q', KEY_LEFT};
    EXPECT_EQ(all_keys(host, idle), expected);
}

TEST_F(KeyInput, TheSlotHoldsOneKeyAcrossCallsAndTheLaterOneWins) {
    EXPECT_EQ(cursor_key_handler(int16_t(KEY_UP)), 1);
    // Overwrites KEY_UP, which is lost; there is no queue.
    EXPECT_EQ(cursor_key_handler(int16_t(KEY_END)), 1);
    host.polls_after_script = 10;
    EXPECT_EQ(idle.key(), KEY_END);
    // One look for a waiting character comes before the slot is emptied, which is what gives
    // characters their precedence.
    EXPECT_EQ(host.peek_calls, 1);
    std::vector<uint16_t> none;
    EXPECT_EQ(all_keys(host, idle), none) << "the slot is empty once collected";
}

TEST_F(KeyInput, ResetEmptiesTheSlot) {
    cursor_key_handler(int16_t(KEY_HOME));
    reset_key_input_state();
    host.polls_after_script = 10;
    std::vector<uint16_t> none;
    EXPECT_EQ(all_keys(host, idle), none);
}

// A result of 1 means that the key went into the slot. Result 0 leaves the slot alone, also for
// the two Ctrl keys, which instead adjust by +1 or -1. The whole 16-bit value must match: 0x4800
// with 'H' in its low byte is not taken.
TEST_F(KeyInput, TheHandlerTakesOnlyTheSixCursorKeys) {
    struct Case {
        uint16_t key;
        int result;
        std::vector<int> steps;
    } cases[] = {
        {KEY_HOME, 1, {}},      {KEY_UP, 1, {}},    {KEY_LEFT, 1, {}},   {KEY_RIGHT, 1, {}},
        {KEY_END, 1, {}},       {KEY_DOWN, 1, {}},  {KEY_CTRL_PGUP, 0, {1}},
        {KEY_CTRL_PGDN, 0, {-1}}, {0x4900, 0, {}},  {0x5100, 0, {}},     {0x4800 | 'H', 0, {}},
        {'A', 0, {}},           {0, 0, {}},         {0xFFFF, 0, {}},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        // As a signed 16-bit value 0xFFFF arrives as -1, which must not pass for a key.
        EXPECT_EQ(cursor_key_handler(int16_t(c.key)), c.result) << hex(c.key);
        EXPECT_EQ(h.adjust_steps, c.steps) << hex(c.key);
        h.polls_after_script = 3;
        Idle i;
        std::vector<uint16_t> got = all_keys(h, i);
        std::vector<uint16_t> expected;
        // Reading afterwards shows that the slot agrees with the result: a refused key must not
        // turn up in get_key.
        if (c.result == 1) expected.push_back(c.key);
        EXPECT_EQ(got, expected) << hex(c.key);
    }
}

TEST_F(KeyInput, OneFrameLoopsEveryDurationPlusTwoIdlePolls) {
    idle.animate({{"A", 5}});
    host.key('k', 30);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), 'k');
    // The period is 5 + 2 = 7 polls. The next frame would come at poll 36, after the key.
    std::vector<std::pair<long, char>> expected = {{1, 'A'}, {8, 'A'}, {15, 'A'}, {22, 'A'},
                                                   {29, 'A'}};
    EXPECT_EQ(log.prints, expected);
}

TEST_F(KeyInput, FramesFollowEachOtherByTheirOwnDurations) {
    idle.animate({{"A", 3}, {"B", 0}, {"C", 5}});
    host.key('k', 24);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), 'k');
    // A stays 3 + 2 polls, B 0 + 2 and C 5 + 2, so a frame of duration 0 is still shown for two
    // polls. The second round starts at 8 + 7 = 15.
    std::vector<std::pair<long, char>> expected = {{1, 'A'}, {6, 'B'}, {8, 'C'}, {15, 'A'},
                                                   {20, 'B'}, {22, 'C'}};
    EXPECT_EQ(log.prints, expected);
}

TEST_F(KeyInput, TheAnimationContinuesFromOneKeyReadToTheNext) {
    idle.animate({{"A", 10}});
    host.key('1', 5);
    host.key('2', 20);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), '1');
    EXPECT_EQ(idle.state.showing, 1);
    // Poll 1 prints the frame and polls 2 to 5 take four off its 10.
    EXPECT_EQ(idle.state.polls_left, 6u);
    EXPECT_EQ(idle.key(), '2');
    // The second key comes after 5 + 20 = 25 empty polls, and the frames keep the 12-poll rhythm
    // across both reads.
    std::vector<std::pair<long, char>> expected = {{1, 'A'}, {13, 'A'}, {25, 'A'}};
    EXPECT_EQ(log.prints, expected);
}

TEST_F(KeyInput, AHandlerKeyInAFramesCountdownLeavesThatPollUncounted) {
    // The poll that finds the handler's key is not one of the frame's:
    // every later frame comes a poll later, in this key read and the next.
    idle.animate({{"A", 10}});
    host.handler = cursor_key_handler;
    host.local_key(KEY_DOWN, 5);
    host.key('k', 30);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), KEY_DOWN);
    EXPECT_EQ(idle.key(), 'k');
    // Without the handler's key the frames would come at polls 13 and 25. The delay of one happens
    // once and is then carried along.
    std::vector<std::pair<long, char>> expected = {{1, 'A'}, {14, 'A'}, {26, 'A'}};
    EXPECT_EQ(log.prints, expected);
}

TEST_F(KeyInput, PlayOnceStopsOnTheLastFrameAndStopsParking) {
    idle.animate({{"%1,1%A", 1}, {"%2,1%B", 2}}, 1);
    idle.settings = {0, 0, 79, 24, 0};
    host.key('1', 50);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), '1');
    // B follows at 1 + 1 + 2 = 4. Looping would bring A back at 4 + 2 + 2 = 8, well before the key
    // at 50.
    std::vector<std::pair<long, char>> expected = {{1, 'A'}, {4, 'B'}};
    EXPECT_EQ(log.prints, expected);
    EXPECT_EQ(idle.state.finished, 1);
    EXPECT_EQ(host.row_text(1).substr(0, 2), "AB");

    host.trace.clear();
    host.key('2', 10);
    EXPECT_EQ(idle.key(), '2');
    // The message is built only on failure, when the trace has an entry, so front() is not called
    // on an empty one.
    EXPECT_TRUE(host.trace.empty()) << "no entry parking, no frames: " << host.trace.front();

    // Finished stays set from one read to the next; clearing the state is what lets the same
    // frames play again.
    idle.state = AnimState{0, 0, 0, 0};
    host.key('3', 1);
    EXPECT_EQ(idle.key(), '3');
    // The key comes after a single empty poll, so the current poll count is the one at which A was
    // printed.
    EXPECT_EQ(log.prints.back(), std::make_pair(host.empty_polls, 'A')) << "restarted";
}

TEST_F(KeyInput, ANullFrameParksAndRunsItsDuration) {
    idle.animate({{nullptr, 2}, {"B", 0}});
    idle.settings = {0, 0, 40, 20, 0};
    host.key('k', 5);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), 'k');
    // The null frame takes polls 1 to 4, its duration of 2 plus two, though it prints nothing.
    std::vector<std::pair<long, char>> expected = {{5, 'B'}};
    EXPECT_EQ(log.prints, expected);
    std::vector<std::string> gotos = host.trace_matching("gotoxy");
    // One for each frame, since parking follows the frame whether or not it had text.
    std::vector<std::string> parked = {"gotoxy 40,20", "gotoxy 40,20"};
    EXPECT_EQ(gotos, parked);
    EXPECT_EQ(host.trace.front(), "gotoxy 40,20") << "the null frame parks too";
}

TEST_F(KeyInput, ParkingAtColumnOrRowZeroOnlyDrawsTheBlockCursor) {
    // Parking needs both column and row; a zero in either leaves the cursor where the frame's text
    // ended. The block cursor depends on its own flag alone, so it may be drawn at that place.
    struct Case {
        uint8_t col, row, block;
        std::vector<std::string> after_frame;
    } cases[] = {
        {79, 24, 0, {"gotoxy 79,24"}},
        {79, 24, 1, {"gotoxy 79,24", "color 112", "putc 219", "gotoxy 79,24"}},
        {0, 24, 1, {"color 112", "putc 219", "gotoxy 11,3"}},
        {79, 0, 1, {"color 112", "putc 219", "gotoxy 11,3"}},
        {0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        // Printing A moves the cursor from column 10 to 11, hence "gotoxy 11,3" where parking is
        // off.
        h.screen.gotoxy(10, 3);
        Idle i;
        // Long enough that the single idle poll shows one frame and no second.
        i.animate({{"A", 100}});
        i.settings = {0, 0, c.col, c.row, c.block};
        h.key('k', 1);
        EXPECT_EQ(i.key(), 'k');
        std::vector<std::string> expected = {"putc 65"};
        expected.insert(expected.end(), c.after_frame.begin(), c.after_frame.end());
        EXPECT_EQ(h.trace, expected) << "park " << int(c.col) << "," << int(c.row) << " block "
                                     << int(c.block);
    }
}

TEST_F(KeyInput, AFrameOnScreenIsParkedAgainAtEntry) {
    idle.animate({{"A", 100}});
    idle.settings = {0, 0, 79, 24, 1};
    // A frame is showing with 50 polls left. The key is already waiting, so no idle poll runs and
    // whatever is traced comes from entering get_key.
    idle.state = {1, 0, 50, 0};
    host.keys("k");
    EXPECT_EQ(idle.key(), 'k');
    std::vector<std::string> expected = {"gotoxy 79,24", "color 112", "putc 219", "gotoxy 79,24"};
    EXPECT_EQ(host.trace, expected);

    host.trace.clear();
    idle.state = {0, 0, 0, 0};
    host.keys("k");
    EXPECT_EQ(idle.key(), 'k');
    EXPECT_TRUE(host.trace.empty()) << "nothing on screen yet, nothing to park";
}

TEST_F(KeyInput, TheReleaseCounterCountsIdlePollsOnly) {
    idle.settings = {1, 3, 0, 0, 0};
    idle.release_polls_left = 3;
    host.handler = cursor_key_handler;
    host.key('a', 7);
    host.local_key(KEY_UP, 2);
    FrameLog log(host);
    EXPECT_EQ(idle.key(), 'a');
    // 3 -> 2 -> 1 -> 0 (release, back to 3) -> 2 -> 1 -> 0 (release) -> 2
    EXPECT_EQ(idle.release_polls_left, 2u);
    // The count goes from 2 to 1, then to 0 with a release and back to 3. Counting the returning
    // poll too would leave 2.
    EXPECT_EQ(idle.key(), KEY_UP);
    // two idle polls before the handler's key; the poll that returns it is none
    EXPECT_EQ(idle.release_polls_left, 3u);
}

TEST_F(KeyInput, TheReleaseCounterIsUntouchedWhenReleaseIsOff) {
    // Releasing needs a kind and an interval that are both nonzero; with either at zero, 50 idle
    // polls leave the counter as it was.
    struct Case {
        uint8_t kind;
        uint32_t interval;
    } cases[] = {{0, 3}, {1, 0}, {0, 0}};
    for (const Case& c : cases) {
        TestHost h;
        reset_key_input_state();
        Idle i;
        i.settings = {c.kind, c.interval, 0, 0, 0};
        i.release_polls_left = 12345;
        h.key('k', 50);
        EXPECT_EQ(i.key(), 'k');
        EXPECT_EQ(i.release_polls_left, 12345u) << "kind " << int(c.kind) << " interval "
                                                << c.interval;
    }
}

TEST_F(KeyInput, NoControlAndNoSettingsMeanNoIdleWork) {
    host.key('k', 50);
    uint32_t counter = 7;
    AnimState state{0, 0, 0, 0};
    AnimFrame frame{"A", 0};
    // Without a control the frame is not shown even though a valid one is passed.
    EXPECT_EQ(get_key(&frame, nullptr, nullptr, &counter, &state), 'k');
    EXPECT_TRUE(host.trace.empty());
    EXPECT_EQ(counter, 7u);
    // A frame count of 0 has the same effect as a null control.
    AnimControl off{0, 0};
    host.key('k', 50);
    EXPECT_EQ(get_key(&frame, &off, nullptr, &counter, &state), 'k');
    EXPECT_TRUE(host.trace.empty());
}

TEST_F(KeyInput, NoMultitaskerIsFoundAndReleasingNeverFails) {
    EXPECT_EQ(detect_multitasker(), MULTITASKER_NONE);
    // The kind is passed in by the caller and need not be the detected one; none of these six
    // values may leave a trace on the host.
    for (int kind = 0; kind <= 5; ++kind) release_time_slice(uint8_t(kind));
    EXPECT_TRUE(host.trace.empty());
}
