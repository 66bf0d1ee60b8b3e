#include "lines/telnet/telnet_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

TelnetChannel::TelnetChannel(int fd)
    : FdLine(fd), fd_(fd), codec_([this](std::string_view raw) { write_fd(raw); }) {
    int flags = fcntl(fd_.get(), F_GETFL, 0);
    if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TelnetChannel::~TelnetChannel() = default;

bool TelnetChannel::write(std::string_view bytes) {
    codec_.send(bytes);
    return !gone();
}

void TelnetChannel::pump() {
    char buffer[4096];
    // Bounded, so that a peer that floods the line cannot keep us in here.
    for (int rounds = 0; rounds < 64 && !gone(); ++rounds) {
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            codec_.receive(buffer, size_t(n));
            // The codec holds one read's data at most: the cap is the line's.
            take_input(codec_.input());
            codec_.input().clear();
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
