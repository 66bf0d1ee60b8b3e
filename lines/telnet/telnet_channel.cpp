/*
 * Passes bytes through the codec both ways: pump() decodes what is read into the line's input, and
 * write() encodes output that leaves through write_fd().
 */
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
    // The codec's callback passes back no result from write_fd(), so the line's state is asked
    // instead.
    return !gone();
}

void TelnetChannel::pump() {
    read_fd([this](std::string_view bytes) {
        codec_.receive(bytes.data(), bytes.size());
        // The codec holds one read's data at most: the cap is the line's.
        take_input(codec_.input());
        // Left in place, these bytes would be taken again at the next read.
        codec_.input().clear();
    });
}
