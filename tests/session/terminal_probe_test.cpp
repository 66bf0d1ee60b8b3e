// The terminal probe against scripted terminals at the other end of a line.
#include "session/terminal_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/cp437.h"

namespace {

// Silent never answers, Cp437 moves one column for each byte, and Utf8 moves one for each decoded
// character.
enum class Kind { Silent, Cp437, Utf8 };

// A terminal at the other end of the line that answers cursor requests
// from its own idea of the column, the way its character set makes it
// move; it types "q" before its first answer, and its answers come in the
// read after the question.
class FakeTerminal final : public Line {
public:
    explicit FakeTerminal(Kind kind) : kind_(kind) {}

    // Works through the bytes and moves the column as it goes. An escape sequence or UTF-8
    // character cut off at the end stays in pending_ until the next send completes it.
    void send(std::string_view bytes) override {
        pending_ += bytes;
        size_t i = 0;
        while (i < pending_.size()) {
            auto c = uint8_t(pending_[i]);
            if (c == 0x1b) {
                // Only sequences ending in n or K are understood; another kind would swallow the
                // text up to the next of these letters.
                size_t end = pending_.find_first_of("nK", i);
                if (end == std::string::npos) break;
                if (pending_[end] == 'n' && kind_ != Kind::Silent) {
                    // The row is always 7; only the column tells the character sets apart.
                    answers_ += (typed_ ? "" : "q") + std::string("\x1b[7;") +
                                std::to_string(column_) + "R";
                    typed_ = true;
                }
                i = end + 1;
            } else if (c == '\r') {
                column_ = 1;
                ++i;
            } else if (kind_ == Kind::Utf8 && c >= 0x80) {
                char32_t cp;
                int len = decode_utf8(std::string_view(pending_).substr(i), &cp);
                if (len == 0) break;
                if (len < 0) len = 1;
                // U+200B has no width. Its three bytes leave this terminal at column 1 after a
                // carriage return, where the Cp437 kind ends up at column 4.
                if (cp != 0x200B) ++column_;
                i += size_t(len);
            } else {
                ++column_;
                ++i;
            }
        }
        pending_.erase(0, i);
    }
    // Hands over each answer once. False means that the line has dropped.
    bool read_available(std::string& into) override {
        into += answers_;
        answers_.clear();
        return !gone;
    }
    // Sleeps the full time, since nothing can arrive meanwhile: answers are queued during send.
    void wait(std::chrono::nanoseconds timeout, std::span<const int> /*others*/) override {
        ++waits;
        std::this_thread::sleep_for(timeout);
    }

    bool gone = false;
    int waits = 0;

private:
    Kind kind_;
    int column_ = 1;
    bool typed_ = false;
    std::string pending_;
    std::string answers_;
};

}  // namespace

TEST(TerminalProbe, ProbesTheTerminalAtTheOtherEnd) {
    // With no setting the charset follows the terminal's answers. A given setting wins even when
    // the terminal behaves otherwise, as in the last two rows, while ansi still depends on whether
    // it answered.
    struct Case {
        Kind kind;
        CharsetSetting setting;
        bool ansi;
        Charset charset;
    } cases[] = {
        {Kind::Silent, std::nullopt, false, Charset::Cp437},
        {Kind::Cp437, std::nullopt, true, Charset::Cp437},
        {Kind::Utf8, std::nullopt, true, Charset::Utf8},
        {Kind::Cp437, Charset::Utf8, true, Charset::Utf8},
        {Kind::Utf8, Charset::Cp437, true, Charset::Cp437},
    };
    int i = 0;
    for (auto& c : cases) {
        FakeTerminal line(c.kind);
        ProbeResult probe = probe_terminal(line, c.setting, 300);
        EXPECT_EQ(probe.terminal.ansi, c.ansi) << "case " << i;
        EXPECT_EQ(probe.terminal.charset, c.charset) << "case " << i;
        // The key typed ahead of the first answer must come back to the caller of the probe, not
        // vanish with the answer.
        EXPECT_EQ(probe.typeahead, c.kind == Kind::Silent ? "" : "q") << "case " << i;
        ++i;
    }
}

TEST(TerminalProbe, GivesUpOnAStopOrADroppedLine) {
    FakeTerminal stopped(Kind::Silent);
    // The stop callback is true from the start, so the probe must return before its first wait
    // despite the long timeout.
    ProbeResult a = probe_terminal(stopped, std::nullopt, 60'000, [] { return true; });
    EXPECT_FALSE(a.terminal.ansi);
    EXPECT_EQ(stopped.waits, 0);

    FakeTerminal dropped(Kind::Silent);
    dropped.gone = true;
    ProbeResult b = probe_terminal(dropped, std::nullopt, 60'000);
    EXPECT_FALSE(b.terminal.ansi);
    EXPECT_EQ(dropped.waits, 0);
}

TEST(TerminalProbe, ASecondAnswerInTheSameReadIsKeptForTheSecondQuestion) {
    // Delivers both answers and a typed x in its first read and nothing afterwards. A probe that
    // dropped the rest after the first answer would have to wait for the second, which the count
    // of waits would show.
    struct Eager final : Line {
        bool given = false;
        int waits = 0;
        void send(std::string_view) override {}
        bool read_available(std::string& into) override {
            if (!given) into += "\x1b[3;1R\x1b[3;1Rx";
            given = true;
            return true;
        }
        void wait(std::chrono::nanoseconds, std::span<const int>) override { ++waits; }
    } line;
    ProbeResult probe = probe_terminal(line, std::nullopt, 60'000);
    EXPECT_TRUE(probe.terminal.ansi);
    // Both answers give column 1, so the probe's test character took no width, which means UTF-8.
    EXPECT_EQ(probe.terminal.charset, Charset::Utf8);
    EXPECT_EQ(probe.typeahead, "x");
    EXPECT_EQ(line.waits, 0);
}
