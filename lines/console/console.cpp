#include "lines/console/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <clocale>
#include <cstring>
#include <stdexcept>

#include "lines/base/raw_mode.h"

namespace {

volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_resized = 0;

// Colours off, autowrap and the cursor back on, the alternate screen left.
constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";

void on_stop_signal(int sig) {
    // A hang-up comes twice as a rule (from the kernel and from whoever
    // closed the terminal); only a second request of another kind means
    // the plug-in is not polling any more.
    if (g_stop_signal != 0 && !(sig == SIGHUP && g_stop_signal == SIGHUP)) {
        RawMode::give_back();
        RawMode::say_last_words();
        _exit(128 + sig);
    }
    if (g_stop_signal == 0) g_stop_signal = sig;
}

void on_resize(int /*sig*/) { g_resized = 1; }

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The crash signals are the raw mode's (lines/base/raw_mode.h).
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
}

void remove_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    for (int sig : STOP_SIGNALS) sigaction(sig, &sa, nullptr);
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

std::optional<WindowSize> terminal_size(int fd) {
    winsize ws{};
    if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return WindowSize(ws.ws_col, ws.ws_row);
}

Console::Console() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        throw std::runtime_error("standard input and output must be a terminal");
    }
    g_stop_signal = 0;
    g_resized = 0;
    install_handlers();
    try {
        raw_.emplace(STDIN_FILENO, STDOUT_FILENO,
                     std::string_view(LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1));
    } catch (...) {
        remove_handlers();
        throw;
    }
    if (auto size = terminal_size(STDOUT_FILENO)) window_ = *size;
    send(std::string_view(ENTER_SCREEN, sizeof ENTER_SCREEN - 1));
}

Console::~Console() { restore(); }

void Console::restore() {
    if (restored_) return;
    restored_ = true;
    raw_->restore();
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

void Console::wait(std::chrono::nanoseconds timeout, std::span<const int> others) {
    if (gone_ || timeout.count() <= 0) return;
    FdWait w = wait_fds(STDIN_FILENO, timeout, others);
    if ((w.own_events & (POLLHUP | POLLERR | POLLNVAL)) != 0) gone_ = true;
    known_empty_ = w.ready == 0;
}

int Console::stop_signal() { return g_stop_signal; }

void Console::set_last_words(void (*last_words)()) { RawMode::set_last_words(last_words); }

WindowSize Console::window() {
    if (g_resized != 0) {
        g_resized = 0;
        // A size that cannot be read any more stays as it was; the report
        // still counts, for what the terminal may have lost.
        std::optional<WindowSize> size = terminal_size(STDOUT_FILENO);
        window_ = size ? window_.reported(size->cols, size->rows)
                       : window_.reported(window_.cols, window_.rows);
    }
    return window_;
}
