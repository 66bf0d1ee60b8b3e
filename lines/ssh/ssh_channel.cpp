#include "lines/ssh/ssh_channel.h"

#include <poll.h>

#include <ctime>

#include "base/monotonic_clock.h"

void SshChannel::send(std::string_view bytes) {
    if (gone_) return;
    // A client that stops reading holds the write up to the connection's
    // stall time; then the line counts as dropped.
    if (!connection_.write(bytes)) {
        gone_ = true;
        return;
    }
    data_bytes_sent_ += bytes.size();
}

bool SshChannel::read_available(std::string& into) {
    // As on telnet: the host asks far more often than a caller types, so a
    // read that found nothing a moment ago waits for a hint or a little
    // time before it costs a system call again.
    std::string& pending = connection_.input();
    int64_t now = monotonic_now_ns();
    if (readable_hint_ || now - last_empty_read_ns_ >= QUIET_READ_NS) {
        readable_hint_ = false;
        size_t before = pending.size();
        connection_.pump();
        if (pending.size() == before) last_empty_read_ns_ = now;
    }
    if (!pending.empty()) {
        into += pending;
        pending.clear();
        return true;  // what arrived before the line went is still the caller's
    }
    return !gone();
}

void SshChannel::wait_input(int64_t timeout_us) { wait_input_with(timeout_us, {}); }

void SshChannel::wait_input_with(int64_t timeout_us, const std::vector<int>& others) {
    if (!connection_.input().empty() || gone()) return;
    if (wait_fds(connection_.fd(), timeout_us, others).own_events != 0) readable_hint_ = true;
}
