#include "lines/base/fd_line.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

FdLine::FdLine(int fd, std::chrono::nanoseconds send_stall) : fd_(fd), send_stall_(send_stall) {}

void FdLine::send(std::string_view bytes) {
    data_bytes_sent_ += bytes.size();
    if (gone_ || bytes.empty()) return;
    if (!write(bytes)) gone_ = true;
}

void FdLine::take_input(std::string_view bytes) {
    size_t room = input_.size() < INPUT_CAP ? INPUT_CAP - input_.size() : 0;
    input_.append(bytes.substr(0, room));
}

bool FdLine::read_available(std::string& into) {
    MonotonicClock::time_point now = monotonic_now();
    // A wait that ran out found the descriptor as empty as a read would
    // have.
    if (waited_empty_) {
        waited_empty_ = false;
        last_empty_read_ = now;
    }
    if (!gone_ && (readable_hint_ || now - last_empty_read_ >= QUIET_READ)) {
        readable_hint_ = false;
        size_t before = input_.size();
        pump();
        if (input_.size() == before) last_empty_read_ = now;
    }
    if (!input_.empty()) {
        into += input_;
        input_.clear();
        return true;  // what arrived before the line went is still the caller's
    }
    return !gone_;
}

void FdLine::wait(std::chrono::nanoseconds timeout, std::span<const int> others) {
    if (!gone_ && buffered()) readable_hint_ = true;
    if (gone_ || readable_hint_ || !input_.empty()) return;
    FdWait w = wait_fds(fd_, timeout, others);
    if (w.own_events != 0) readable_hint_ = true;
    if (w.ready == 0) waited_empty_ = true;
}

bool FdLine::write_fd(std::string_view bytes) {
    const MonotonicClock::time_point deadline = monotonic_now() + send_stall_;
    while (!bytes.empty() && !gone_) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - monotonic_now());
            if (left.count() <= 0) {
                gone_ = true;  // the peer stopped reading
                break;
            }
            // In slices, so that a peer that went away is noticed.
            pollfd p{fd_, POLLOUT, 0};
            int r = ::poll(&p, 1, int(left.count() > 200 ? 200 : left.count()));
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) gone_ = true;
            continue;
        }
        gone_ = true;
    }
    return !gone_;
}

void FdLine::read_fd(const std::function<void(std::string_view)>& got) {
    char buffer[4096];
    for (int rounds = 0; rounds < 64 && !gone_; ++rounds) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            got(std::string_view(buffer, size_t(n)));
            if (size_t(n) < sizeof buffer) break;
            continue;
        }
        if (n == 0) {
            drop();
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        drop();
    }
}
