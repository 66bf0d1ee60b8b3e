// The caller's SSH session channel as the host's line.
#pragma once

#include <cstdint>
#include <string_view>

#include "lines/base/fd_line.h"
#include "lines/ssh/ssh_connection.h"

class SshChannel final : public FdLine {
public:
    explicit SshChannel(SshConnection& connection)
        : FdLine(connection.fd()), connection_(connection) {}

    // The pty request's size, then every window change.
    WindowSize window() override { return connection_.window(); }

    SshConnection& connection() { return connection_; }
    int64_t last_data_ns() const { return connection_.last_data_ns(); }

private:
    void pump() override;
    // A client that stops reading holds the write up to the connection's
    // stall time (FdLine::SEND_STALL); then the line counts as dropped.
    bool write(std::string_view bytes) override { return connection_.write(bytes); }
    // libssh takes in what arrives while it writes, into the connection's
    // input: the socket has nothing more to say about it.
    bool buffered() override { return !connection_.input().empty(); }

    SshConnection& connection_;
};
