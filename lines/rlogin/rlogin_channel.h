// A door server's caller over RLogin as the host's line: the connection
// once its handshake has been read, eight bits both ways, the window the
// client reports in its stream.
#pragma once

#include <string_view>

#include "base/unique_fd.h"
#include "lines/base/fd_line.h"
#include "lines/rlogin/rlogin_input.h"

class RloginChannel final : public FdLine {
public:
    // Takes ownership of the socket (made non-blocking, with TCP_NODELAY);
    // `early` is what the client sent after its handshake before it was
    // answered.
    explicit RloginChannel(int fd, std::string_view early = {});
    ~RloginChannel() override;

    // The answer that ends the handshake, a NUL, and then the urgent byte
    // 0x80 out of band, which asks the client for its window size, now
    // and at every change.
    void accept();

    WindowSize window() override { return input_.window(); }

private:
    void pump() override;
    bool write(std::string_view bytes) override { return write_fd(bytes); }

    UniqueFd fd_;
    RloginInput input_;
};
