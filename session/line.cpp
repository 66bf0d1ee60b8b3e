/*
 * Waits on one descriptor and up to 15 others with a single ppoll, and reports only the first
 * one's events.
 */
#include "session/line.h"

#include <poll.h>

#include <ctime>
#include <iterator>

FdWait wait_fds(int fd, int64_t timeout_us, const std::vector<int>& others) {
    if (timeout_us < 0) timeout_us = 0;
    pollfd fds[16];
    nfds_t count = 0;
    fds[count++] = pollfd{fd, POLLIN, 0};
    for (int other : others) {
        if (count == std::size(fds)) break;
        fds[count++] = pollfd{other, POLLIN, 0};
    }
    // 1,500,000 microseconds become 1 s and 500,000,000 ns.
    timespec ts{time_t(timeout_us / 1'000'000), long(timeout_us % 1'000'000) * 1000};
    FdWait w;
    w.ready = ::ppoll(fds, count, &ts, nullptr);
    w.own_events = w.ready > 0 ? fds[0].revents : 0;
    return w;
}
