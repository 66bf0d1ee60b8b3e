#include "session/line.h"

#include <poll.h>

#include <ctime>
#include <iterator>

FdWait wait_fds(int fd, std::chrono::nanoseconds timeout, std::span<const int> others) {
    int64_t ns = timeout.count() < 0 ? 0 : int64_t(timeout.count());
    pollfd fds[16];
    nfds_t count = 0;
    // A negative descriptor is skipped by ppoll: the wait is on the others.
    fds[count++] = pollfd{fd, POLLIN, 0};
    for (int other : others) {
        if (count == std::size(fds)) break;
        fds[count++] = pollfd{other, POLLIN, 0};
    }
    timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    FdWait w;
    w.ready = ::ppoll(fds, count, &ts, nullptr);
    w.own_events = w.ready > 0 ? fds[0].revents : 0;
    return w;
}
