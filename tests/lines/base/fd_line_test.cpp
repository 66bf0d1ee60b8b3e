// What every descriptor line shares, once, over a socketpair: the input's
// cap, reads not repeated a moment after one found nothing, a peer that
// does not read ending the line after the stall, the one wait (the line,
// the others, the time), and bytes the protocol holds above the
// descriptor never slept on.
#include "lines/base/fd_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The plainest protocol: the socket's bytes as they are.  Like a protocol
// with records (TLS, SSH packets, WebSocket messages), it may read all the
// socket holds but hand on one line ("...\n") per pump, keeping the rest
// above the descriptor; whether it says so is the test's to choose.
class PlainLine final : public FdLine {
public:
    explicit PlainLine(int fd, std::chrono::nanoseconds stall = SEND_STALL) : FdLine(fd, stall) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    }

    bool line_at_a_time = false;
    bool tells_what_it_holds = true;
    int pumps = 0;

private:
    void pump() override {
        ++pumps;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd(), buffer, sizeof buffer, 0);
            if (n > 0) {
                held_.append(buffer, size_t(n));
                continue;
            }
            if (n == 0) drop();
            break;
        }
        size_t end = line_at_a_time ? held_.find('\n') : std::string::npos;
        size_t take = end == std::string::npos ? held_.size() : end + 1;
        take_input(std::string_view(held_).substr(0, take));
        held_.erase(0, take);
    }
    bool write(std::string_view bytes) override { return write_fd(bytes); }
    bool buffered() override { return tells_what_it_holds && !held_.empty(); }

    std::string held_;
};

struct SocketPair {
    UniqueFd line_end;
    UniqueFd peer;
    SocketPair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        line_end = UniqueFd(sv[0]);
        peer = UniqueFd(sv[1]);
    }
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

// How long a call took.
template <class Work>
Clock::duration timed(Work work) {
    Clock::time_point start = Clock::now();
    work();
    return Clock::now() - start;
}

}  // namespace

TEST(FdLine, InputBeyondTheCapIsDroppedAndLaterInputTaken) {
    SocketPair p;
    PlainLine line(p.line_end.get());
    std::string block(4096, 'k');
    for (size_t sent = 0; sent < FdLine::INPUT_CAP + 3 * block.size(); sent += block.size()) {
        p.type(block);
    }
    std::string got;
    line.wait(1s, {});
    EXPECT_TRUE(line.read_available(got));
    EXPECT_EQ(got.size(), FdLine::INPUT_CAP);
    EXPECT_EQ(got.find_first_not_of('k'), std::string::npos);
    // The cap is on what is held, not on the call: once read, more is taken.
    p.type("after");
    got.clear();
    line.wait(1s, {});
    EXPECT_TRUE(line.read_available(got));
    EXPECT_EQ(got, "after");
}

TEST(FdLine, AReadThatFoundNothingIsNotRepeatedAtOnce) {
    SocketPair p;
    PlainLine line(p.line_end.get());
    std::string got;
    // Two reads within QUIET_READ of each other: the second does not look
    // at the socket, even though something came between them.  The
    // machine may be slow to do the two; tried until it was not.
    bool quiet_pair_seen = false;
    for (int attempt = 0; attempt < 50 && !quiet_pair_seen; ++attempt) {
        std::this_thread::sleep_for(2 * FdLine::QUIET_READ);
        while (line.read_available(got) && !got.empty()) got.clear();  // empty again
        int pumps = line.pumps;
        Clock::time_point start = Clock::now();
        p.type("x");
        line.read_available(got);
        if (Clock::now() - start >= FdLine::QUIET_READ) continue;
        quiet_pair_seen = true;
        EXPECT_EQ(line.pumps, pumps) << "a read repeated at once";
        EXPECT_EQ(got, "");
    }
    ASSERT_TRUE(quiet_pair_seen);
    // A wait that saw input ends the quiet at once.
    line.wait(1s, {});
    EXPECT_TRUE(line.read_available(got));
    EXPECT_EQ(got, "x");
    // After QUIET_READ the socket is looked at again without a wait.
    p.type("y");
    got.clear();
    std::this_thread::sleep_for(2 * FdLine::QUIET_READ);
    EXPECT_TRUE(line.read_available(got));
    EXPECT_EQ(got, "y");
    // A wait that ran out counts as a read that found nothing.
    got.clear();
    line.wait(1ms, {});
    int pumps = line.pumps;
    Clock::time_point start = Clock::now();
    line.read_available(got);
    if (Clock::now() - start < FdLine::QUIET_READ) {
        EXPECT_EQ(line.pumps, pumps);
    }
}

TEST(FdLine, APeerThatDoesNotReadEndsTheLineAfterTheStall) {
    SocketPair p;
    int small = 4096;
    ::setsockopt(p.line_end.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    PlainLine line(p.line_end.get(), 300ms);
    std::string screen(1 << 20, 's');
    Clock::duration took = timed([&] { line.send(screen); });
    EXPECT_TRUE(line.gone());
    EXPECT_GE(took, 290ms);  // the stall is counted in whole milliseconds
    EXPECT_LT(took, 5s);
    EXPECT_EQ(line.data_bytes_sent(), screen.size());
    std::string got;
    EXPECT_FALSE(line.read_available(got));
    // Nothing more is tried, and nothing waits.
    took = timed([&] { line.send("more"); });
    EXPECT_LT(took, 100ms);
    EXPECT_EQ(line.data_bytes_sent(), screen.size() + 4);
}

TEST(FdLine, APeerThatWentAwayEndsTheLineWithoutASignal) {
    SocketPair p;
    PlainLine line(p.line_end.get());
    p.peer.reset();
    line.send("to nobody");  // EPIPE, never SIGPIPE
    EXPECT_TRUE(line.gone());
    std::string got;
    EXPECT_FALSE(line.read_available(got));
    EXPECT_EQ(got, "");
}

TEST(FdLine, TheOneWaitEndsOnTheLineOnAnotherDescriptorOrInTime) {
    SocketPair p;
    PlainLine line(p.line_end.get());
    int other[2];
    ASSERT_EQ(::pipe(other), 0);
    UniqueFd other_read(other[0]), other_write(other[1]);
    const int others[] = {other_read.get()};

    EXPECT_GE(timed([&] { line.wait(150ms, others); }), 140ms) << "nothing came";
    ASSERT_EQ(::write(other_write.get(), "!", 1), 1);
    EXPECT_LT(timed([&] { line.wait(5s, others); }), 1s) << "the other descriptor";
    char c;
    ASSERT_EQ(::read(other_read.get(), &c, 1), 1);
    p.type("k");
    EXPECT_LT(timed([&] { line.wait(5s, others); }), 1s) << "the caller";
    std::string got;
    EXPECT_TRUE(line.read_available(got));
    EXPECT_EQ(got, "k");
    // The line gone ends every wait at once.
    p.peer.reset();
    line.wait(5s, {});
    line.read_available(got);
    EXPECT_TRUE(line.gone());
    EXPECT_LT(timed([&] { line.wait(5s, others); }), 100ms);
}

TEST(FdLine, BytesHeldAboveTheDescriptorAreNotSleptOn) {
    struct Case {
        bool tells;        // the protocol says what it holds
        bool woken_early;  // the wait after the first line ends at once
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SocketPair p;
        PlainLine line(p.line_end.get());
        line.line_at_a_time = true;
        line.tells_what_it_holds = c.tells;
        p.type("first\nsecond\n");
        std::string got;
        line.wait(1s, {});
        EXPECT_TRUE(line.read_available(got));
        EXPECT_EQ(got, "first\n");
        // The socket is empty now; "second" waits in the protocol.
        Clock::duration took = timed([&] { line.wait(300ms, {}); });
        if (c.woken_early) {
            EXPECT_LT(took, 100ms) << "slept on what had come";
        } else {
            EXPECT_GE(took, 250ms) << "the case without the protocol's word shows the sleep";
        }
        got.clear();
        EXPECT_TRUE(line.read_available(got));
        EXPECT_EQ(got, c.tells ? "second\n" : "") << c.tells;
    }
}
