#include "lines/base/raw_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// What the handlers need to give the terminal back; plain data, set
// before the handlers are installed.
struct SavedTerminal {
    termios mode{};
    int fd = -1;
    int out = -1;
    const char* leave = nullptr;
    size_t leave_size = 0;
    volatile sig_atomic_t active = 0;
};
SavedTerminal g_saved;
void (*volatile g_last_words)() = nullptr;

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void on_crash(int sig) {
    RawMode::give_back();
    RawMode::say_last_words();
    // The default action ends the process as the fault would have, core
    // and all (the handler was reset on entry).
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_crash_handlers() {
    // A stack overflow must still reach the handler.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &sa, nullptr);
}

void remove_crash_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &sa, nullptr);
}

}  // namespace

RawMode::RawMode(int fd, int out, std::string_view leave) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        throw std::runtime_error(std::string("cannot read the terminal's mode: ") +
                                 std::strerror(errno));
    }
    g_saved.mode = mode;
    g_saved.fd = fd;
    g_saved.out = out;
    g_saved.leave = leave.data();
    g_saved.leave_size = leave.size();
    install_crash_handlers();

    termios raw = mode;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read returns what is there, or nothing, at once.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_saved.active = 1;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
        int error = errno;
        g_saved.active = 0;
        remove_crash_handlers();
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") +
                                 std::strerror(error));
    }
}

RawMode::~RawMode() { restore(); }

void RawMode::restore() {
    if (restored_) return;
    restored_ = true;
    give_back();
    remove_crash_handlers();
}

// Async-signal-safe: write and tcsetattr only.
void RawMode::give_back() {
    if (g_saved.active == 0) return;
    g_saved.active = 0;
    if (g_saved.leave_size != 0) {
        ssize_t ignored = ::write(g_saved.out, g_saved.leave, g_saved.leave_size);
        (void)ignored;
    }
    ::tcsetattr(g_saved.fd, TCSAFLUSH, &g_saved.mode);
}

void RawMode::set_last_words(void (*last_words)()) { g_last_words = last_words; }

void RawMode::say_last_words() {
    if (auto fn = g_last_words) {
        g_last_words = nullptr;
        fn();
    }
}
