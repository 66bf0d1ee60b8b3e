/*
 * Carries a caller's bytes over a pair of descriptors, with a telnet codec between when the line
 * speaks telnet. Input runs from pump() through the codec to take_input(); output runs from
 * write() through the codec, whose callback ends in write_out(), where unencoded output goes
 * directly. Either direction calls drop() once the peer is lost. The window size comes from the
 * codec, the terminal or set_window(), in that order. Two free functions check a socket handed
 * over and open one by connecting.
 */
#include "lines/door/door_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {

// Shared by the whole process: the handler sets it, and the first window() call on a terminal line
// that gets as far as testing it clears it.
volatile sig_atomic_t g_resized = 0;

void on_resize(int) { g_resized = 1; }

// Zero columns count as no size, so window() can fall through to the one given to set_window().
std::optional<WindowSize> tty_size(int fd) {
    winsize ws{};
    if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
    return WindowSize(ws.ws_col, ws.ws_row);
}

}  // namespace

DoorLine::DoorLine(int in, int out, bool telnet)
    : FdLine(in), in_(in), out_(out), tty_(isatty(in) != 0) {
    if (telnet) {
        // The callback also carries the codec's own replies, so codec_->receive() in pump() can
        // write to the caller, and even drop the line, in the middle of a read.
        codec_ = std::make_unique<TelnetCodec>([this](std::string_view raw) { write_out(raw); });
    }
    if (std::optional<WindowSize> size = tty_size(tty_ ? in : out)) window_ = *size;
}

DoorLine::~DoorLine() = default;

void DoorLine::start() {
    if (codec_) codec_->start();
}

void DoorLine::follow_resizes() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_resize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

WindowSize DoorLine::window() {
    if (codec_ && codec_->window().cols > 0) return codec_->window();
    if (tty_ && g_resized != 0) {
        g_resized = 0;
        std::optional<WindowSize> size = tty_size(in_);
        // When the size cannot be read, the old one is reported again, so the resize is still
        // noted.
        window_ = size ? window_.reported(size->cols, size->rows)
                       : window_.reported(window_.cols, window_.rows);
    }
    if (window_.cols > 0) return window_;
    return found_;
}

// False again once set_window() has stored a size, since that one was found by asking the
// terminal.
bool DoorLine::knows_window() { return window().cols > 0 && found_.cols == 0; }

void DoorLine::set_window(int cols, int rows) { found_ = found_.reported(cols, rows); }

void DoorLine::pump() {
    char buffer[4096];
    // At most 16 reads of 4096 bytes, 64 KiB a call, so a caller who sends without pause cannot
    // keep the run in here.
    for (int round = 0; round < 16; ++round) {
        pollfd p{in_, POLLIN, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if ((p.revents & POLLNVAL) != 0) {
            drop();
            return;
        }
        ssize_t n = ::read(in_, buffer, sizeof buffer);
        if (n > 0) {
            if (codec_) {
                codec_->receive(buffer, size_t(n));
                take_input(codec_->input());
                // Emptied after each read, or the next round would hand the same bytes over again.
                codec_->input().clear();
            } else {
                take_input(std::string_view(buffer, size_t(n)));
            }
            // A short read has most likely drained the descriptor; anything later is found by the
            // next pump().
            if (size_t(n) < sizeof buffer) return;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // End of input, or a hang-up: a raw-mode terminal reads 0 while
        // it has nothing, so there only a hang-up beside it counts.
        if (n == 0 && tty_ && (p.revents & (POLLHUP | POLLERR)) == 0) return;
        drop();
        return;
    }
}

bool DoorLine::write(std::string_view bytes) {
    if (codec_) {
        codec_->send(bytes);
        // send() returns nothing; a failure inside its callback shows only in the line being gone.
        return !gone();
    }
    return write_out(bytes);
}

bool DoorLine::write_out(std::string_view bytes) {
    // One deadline for the whole call: bytes that get through do not extend it.
    const auto deadline = monotonic_now() + send_stall();
    while (!bytes.empty()) {
        pollfd p{out_, POLLOUT, 0};
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - monotonic_now());
        if (left.count() <= 0) {
            drop();  // the caller's side stopped reading
            return false;
        }
        // Waits in slices of at most 200 ms: with 450 ms left it polls for 200, 200 and then about
        // 50, and the check above ends the loop.
        int ready = ::poll(&p, 1, int(left.count() > 200 ? 200 : left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        // When POLLOUT is set beside the hang-up, the write is still tried and its result decides.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
            drop();
            return false;
        }
        ssize_t n = ::write(out_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        drop();
        return false;
    }
    return true;
}

// The order of the tests picks the reason given: standard descriptors first, then whether it is
// open, then its type. `why` is written only when the answer is false.
bool check_inherited_socket(int fd, std::string& why) {
    if (fd >= 0 && fd <= 2) {
        why = "socket " + std::to_string(fd) + " is standard input, output or error";
        return false;
    }
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        why = "socket " + std::to_string(fd) + " is not open in this process";
        return false;
    }
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
        why = "descriptor " + std::to_string(fd) + " is not a socket";
        return false;
    }
    if (type != SOCK_STREAM) {
        why = "socket " + std::to_string(fd) + " is not a stream socket";
        return false;
    }
    return true;
}

int connect_back(const std::string& host_port) {
    std::string host, port;
    if (!host_port.empty() && host_port.front() == '[') {
        // "[::1]:23" has "]:" at index 4, which gives host "::1" and port "23". Without brackets
        // the last colon divides the two.
        size_t close = host_port.find("]:");
        if (close == std::string::npos) throw std::runtime_error("not HOST:PORT: " + host_port);
        host = host_port.substr(1, close - 1);
        port = host_port.substr(close + 2);
    } else {
        size_t colon = host_port.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("not HOST:PORT: " + host_port);
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    addrinfo hints{};
    // The family stays unspecified, so both IPv4 and IPv6 addresses may come back.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        throw std::runtime_error(host_port + ": " + gai_strerror(rc));
    }
    std::string last = "no address";
    // Tries the addresses in the resolver's order until one connects; if none does, the exception
    // carries the last failure only.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ::freeaddrinfo(found);
            // The caller owns this descriptor from here on; it is close-on-exec, so programs
            // started later do not inherit it.
            return fd;
        }
        last = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    throw std::runtime_error("cannot connect to " + host_port + ": " + last);
}
