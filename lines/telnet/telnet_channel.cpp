#include "lines/telnet/telnet_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <ctime>

#include "base/monotonic_clock.h"
#include "term/window_size.h"

// ---------------------------------------------------------------- channel

TelnetChannel::TelnetChannel(int fd)
    : fd_(fd), codec_([this](std::string_view raw) { write_raw(raw); }) {
    int flags = fcntl(fd_.get(), F_GETFL, 0);
    if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TelnetChannel::~TelnetChannel() = default;

void TelnetChannel::send(std::string_view bytes) {
    data_bytes_sent_ += bytes.size();
    if (gone_) return;
    codec_.send(bytes);
}

void TelnetChannel::write_raw(std::string_view bytes) {
    int64_t deadline_ns = monotonic_now_ns() + int64_t(SEND_STALL_MS) * 1'000'000;
    while (!bytes.empty() && !gone_) {
        ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int64_t left_ms = (deadline_ns - monotonic_now_ns()) / 1'000'000;
            if (left_ms <= 0) {
                gone_ = true;  // the peer stopped reading
                break;
            }
            pollfd p{fd_.get(), POLLOUT, 0};
            int r = ::poll(&p, 1, int(left_ms > 200 ? 200 : left_ms));
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) gone_ = true;
            continue;
        }
        gone_ = true;
    }
}

bool TelnetChannel::pump() {
    char buffer[4096];
    // Bounded, so that a peer that floods the line cannot keep us in here.
    for (int rounds = 0; rounds < 64 && !gone_; ++rounds) {
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            codec_.receive(buffer, size_t(n));
            if (size_t(n) < sizeof buffer) break;
            continue;
        }
        if (n == 0) {
            gone_ = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        gone_ = true;
    }
    return !gone_;
}

bool TelnetChannel::read_available(std::string& into) {
    // The host asks far more often than a caller types; a read that found
    // nothing a moment ago is not repeated until a wait saw input or a
    // little time has passed, which saves a system call per poll burst.
    int64_t now = monotonic_now_ns();
    // A wait that ran out found the socket as empty as a read would have.
    if (waited_empty_) {
        waited_empty_ = false;
        last_empty_read_ns_ = now;
    }
    if (readable_hint_ || now - last_empty_read_ns_ >= QUIET_READ_NS) {
        readable_hint_ = false;
        size_t before = codec_.input().size();
        pump();
        if (codec_.input().size() == before) last_empty_read_ns_ = now;
    }
    std::string& pending = codec_.input();
    if (!pending.empty()) {
        into += pending;
        pending.clear();
        return true;  // what arrived before the line went is still the caller's
    }
    return !gone_;
}

bool TelnetChannel::wait_readable(int64_t timeout_us, const std::vector<int>& others) {
    if (!codec_.input().empty() || gone_) return true;
    FdWait w = wait_fds(fd_.get(), timeout_us, others);
    bool mine = w.own_events != 0;
    if (mine) readable_hint_ = true;
    if (w.ready == 0) waited_empty_ = true;
    return mine;
}

void TelnetChannel::wait_input(int64_t timeout_us) { wait_readable(timeout_us); }

void TelnetChannel::wait_input_with(int64_t timeout_us, const std::vector<int>& others) {
    wait_readable(timeout_us, others);
}
