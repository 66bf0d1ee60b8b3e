// The raw-mode guard on a pty: raw while held, the saved mode and the
// leaving bytes back on each way out (restore, the guard going, a signal
// handler's give_back, a crash of the process), once; no terminal refused.
#include "lines/base/raw_mode.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/unique_fd.h"

namespace {

constexpr std::string_view LEAVE = "<left>";

// A terminal pair: the guard works on the slave, and what it writes there comes out at the master.
// The mode in cooked is taken before any guard exists and is the one each way out must bring back.
struct Pty {
    UniqueFd master;
    UniqueFd slave;
    termios cooked{};
    Pty() {
        int m = -1;
        int s = -1;
        EXPECT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        master = UniqueFd(m);
        slave = UniqueFd(s);
        EXPECT_EQ(tcgetattr(s, &cooked), 0);
    }
    termios now() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave.get(), &t), 0);
        return t;
    }
    // What the terminal was sent, as far as it came within a moment.
    std::string shown() const {
        std::string out;
        char buffer[256];
        pollfd p{master.get(), POLLIN, 0};
        // Each read starts a new 100 ms wait, so the loop ends once nothing more comes. The bytes
        // are consumed, so a test asks once, after everything that might write.
        while (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::read(master.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
};

// Compares the mode flags and the two read settings, not the other control characters or the
// speeds.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// With VMIN and VTIME at 0 a read returns at once even without input, and with ISIG off Ctrl-C
// comes in as a byte. CS8 is compared under CSIZE because the character size takes several bits.
void expect_raw(const termios& t) {
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

}  // namespace

TEST(RawMode, EachWayOutGivesTheTerminalBackOnce) {
    enum class Way { Restore, Destructor, GiveBack };
    for (Way way : {Way::Restore, Way::Destructor, Way::GiveBack}) {
        Pty pty;
        // Held in an optional so that reset can run the destructor at a chosen point.
        std::optional<RawMode> raw(std::in_place, pty.slave.get(), pty.slave.get(), LEAVE);
        expect_raw(pty.now());
        if (way == Way::Restore) raw->restore();
        if (way == Way::Destructor) raw.reset();
        if (way == Way::GiveBack) RawMode::give_back();
        EXPECT_TRUE(same_mode(pty.now(), pty.cooked)) << int(way);
        // Whatever follows gives nothing back a second time.
        raw.reset();
        RawMode::give_back();
        // Read only after every way out has been tried, so a second return would show the leaving
        // bytes twice.
        EXPECT_EQ(pty.shown(), LEAVE) << int(way);
    }
}

TEST(RawMode, ACrashGivesTheTerminalBackAndEndsAsTheFaultWould) {
    Pty pty;
    int words[2];
    ASSERT_EQ(::pipe(words), 0);
    UniqueFd words_read(words[0]), words_write(words[1]);
    // Static, because the lambda below captures nothing and could not reach an ordinary local.
    static int g_words_fd = -1;
    g_words_fd = words_write.get();
    // The fault ends a child process, so the test survives to inspect the terminal and the exit
    // status.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RawMode raw(pty.slave.get(), pty.slave.get(), LEAVE);
        RawMode::set_last_words([] {
            ssize_t ignored = ::write(g_words_fd, "words", 5);
            (void)ignored;
        });
        ::raise(SIGSEGV);
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(same_mode(pty.now(), pty.cooked));
    EXPECT_EQ(pty.shown(), LEAVE);
    // With the last write end closed, the read below meets end of file instead of blocking if the
    // child wrote nothing.
    words_write.reset();
    char buffer[16];
    ssize_t n = ::read(words_read.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, size_t(n > 0 ? n : 0)), "words");
}

TEST(RawMode, NoTerminalIsRefusedAndNothingHeld) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    UniqueFd read_end(p[0]), write_end(p[1]);
    try {
        RawMode raw(read_end.get(), write_end.get(), LEAVE);
        ADD_FAILURE() << "a pipe taken for a terminal";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot read the terminal's mode: ", 0), 0u)
            << e.what();
    }
    RawMode::give_back();  // nothing held: nothing written
    // The leaving bytes would have gone into the pipe's write end, so a read end with nothing to
    // read shows that none were written.
    pollfd pfd{read_end.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 50), 0);
}
