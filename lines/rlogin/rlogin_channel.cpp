#include "lines/rlogin/rlogin_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

RloginChannel::RloginChannel(int fd, std::string_view early) : FdLine(fd), fd_(fd) {
    int flags = fcntl(fd_.get(), F_GETFL, 0);
    if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string data;
    input_.take(early, data);
    take_input(data);
}

RloginChannel::~RloginChannel() = default;

void RloginChannel::accept() {
    if (!write_fd(std::string_view("\0", 1))) return;
    // Out of band, so that the client sees it however much data it has
    // still to show: the one control byte that a server sends first.
    const char ask_window = '\x80';
    while (::send(fd_.get(), &ask_window, 1, MSG_OOB | MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) {
            drop();
            return;
        }
    }
}

void RloginChannel::pump() {
    read_fd([this](std::string_view bytes) {
        std::string data;
        input_.take(bytes, data);
        take_input(data);
    });
}
