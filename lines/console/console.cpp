#include "lines/console/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <clocale>
#include <cstring>
#include <stdexcept>

#include "term/window_size.h"

namespace {

// What the signal handlers need to give the terminal back; plain data, set
// before the handlers are installed.
struct SavedTerminal {
    termios mode{};
    volatile sig_atomic_t active = 0;
};
SavedTerminal g_saved;
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_resized = 0;
void (*volatile g_last_words)() = nullptr;

void say_last_words() {
    if (auto fn = g_last_words) {
        g_last_words = nullptr;
        fn();
    }
}

// Colours off, autowrap and the cursor back on, the alternate screen left.
constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";

// Async-signal-safe: write and tcsetattr only.
void give_back_terminal() {
    if (g_saved.active == 0) return;
    g_saved.active = 0;
    ssize_t ignored = ::write(STDOUT_FILENO, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
    (void)ignored;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved.mode);
}

void on_stop_signal(int sig) {
    // A hang-up comes twice as a rule (from the kernel and from whoever
    // closed the terminal); only a second request of another kind means
    // the plug-in is not polling any more.
    if (g_stop_signal != 0 && !(sig == SIGHUP && g_stop_signal == SIGHUP)) {
        give_back_terminal();
        say_last_words();
        _exit(128 + sig);
    }
    if (g_stop_signal == 0) g_stop_signal = sig;
}

void on_resize(int /*sig*/) { g_resized = 1; }

void on_crash(int sig) {
    give_back_terminal();
    say_last_words();
    // The default action ends the process as the fault would have, core
    // and all (the handler was reset on entry).
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void install_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    for (int sig : STOP_SIGNALS) sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_resize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);

    // A stack overflow must still reach the handler.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &sa, nullptr);
}

void remove_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    for (int sig : STOP_SIGNALS) sigaction(sig, &sa, nullptr);
    for (int sig : CRASH_SIGNALS) sigaction(sig, &sa, nullptr);
    sigaction(SIGWINCH, &sa, nullptr);
}

}  // namespace

Charset charset_from_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset != nullptr &&
                (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    return utf8 ? Charset::Utf8 : Charset::Cp437;
}

std::optional<TerminalSize> terminal_size(int fd) {
    winsize ws{};
    if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return TerminalSize{bound_window_size(ws.ws_col), bound_window_size(ws.ws_row)};
}

Console::Console() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        throw std::runtime_error("standard input and output must be a terminal");
    }
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) {
        throw std::runtime_error(std::string("cannot read the terminal's mode: ") +
                                 std::strerror(errno));
    }
    g_saved.mode = mode;
    g_stop_signal = 0;
    g_resized = 0;
    install_handlers();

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
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        g_saved.active = 0;
        remove_handlers();
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") +
                                 std::strerror(errno));
    }
    if (auto size = terminal_size(STDOUT_FILENO)) window_ = LineWindow{size->columns, size->rows, 0};
    send(std::string_view(ENTER_SCREEN, sizeof ENTER_SCREEN - 1));
}

Console::~Console() { restore(); }

void Console::restore() {
    if (restored_) return;
    restored_ = true;
    give_back_terminal();
    remove_handlers();
}

void Console::send(std::string_view bytes) {
    while (!bytes.empty() && !gone_) {
        ssize_t w = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            gone_ = true;  // the terminal went away (EIO after a hang-up)
            return;
        }
        data_bytes_sent_ += uint64_t(w);
        bytes.remove_prefix(size_t(w));
    }
}

bool Console::read_available(std::string& into) {
    if (known_empty_) {
        // The wait just found nothing: a read from the terminal is not free, and what
        // comes now wakes the next wait at once.
        known_empty_ = false;
        return !gone_;
    }
    char buf[4096];
    while (!gone_) {
        ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
        if (r > 0) {
            into.append(buf, size_t(r));
            if (size_t(r) < sizeof buf) break;
            continue;
        }
        if (r == 0) break;  // nothing there (VMIN 0)
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        gone_ = true;
    }
    return !gone_;
}

void Console::wait_input(int64_t timeout_us) { wait_input_with(timeout_us, {}); }

void Console::wait_input_with(int64_t timeout_us, const std::vector<int>& others) {
    if (gone_ || timeout_us <= 0) return;
    FdWait w = wait_fds(STDIN_FILENO, timeout_us, others);
    if ((w.own_events & (POLLHUP | POLLERR | POLLNVAL)) != 0) gone_ = true;
    known_empty_ = w.ready == 0;
}

int Console::stop_signal() { return g_stop_signal; }

void Console::set_last_words(void (*last_words)()) { g_last_words = last_words; }

LineWindow Console::window() {
    if (g_resized != 0) {
        g_resized = 0;
        // A size that cannot be read any more stays as it was; the report
        // still counts, for what the terminal may have lost.
        if (auto size = terminal_size(STDOUT_FILENO)) {
            window_.cols = size->columns;
            window_.rows = size->rows;
        }
        ++window_.changes;
    }
    return window_;
}
