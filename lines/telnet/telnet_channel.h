// A caller's telnet connection as the host's line: the telnet codec over a
// connected socket.
#pragma once

#include <string_view>

#include "base/unique_fd.h"
#include "lines/base/fd_line.h"
#include "lines/base/telnet_codec.h"

// The codec over a connected socket, as the host's Line.
class TelnetChannel final : public FdLine {
public:
    // Takes ownership of the socket; sets it non-blocking with TCP_NODELAY.
    explicit TelnetChannel(int fd);
    ~TelnetChannel() override;

    // Sends our offers.
    void start() { codec_.start(); }

    // What NAWS reported last, and how often.
    WindowSize window() override { return codec_.window(); }

    TelnetCodec& codec() { return codec_; }

private:
    void pump() override;
    bool write(std::string_view bytes) override;

    UniqueFd fd_;
    TelnetCodec codec_;
};
