// The caller's SSH session channel as the host's line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lines/ssh/ssh_connection.h"
#include "session/line.h"

class SshChannel : public Line {
public:
    explicit SshChannel(SshConnection& connection) : connection_(connection) {}

    void send(std::string_view bytes) override;
    bool read_available(std::string& into) override;
    void wait_input(int64_t timeout_us) override;
    bool others_wake() const override { return true; }
    void wait_input_with(int64_t timeout_us, const std::vector<int>& others) override;
    // The pty request's size, then every window change.
    LineWindow window() override {
        const SshTerminal& t = connection_.terminal();
        return {t.width, t.height, t.changes};
    }

    bool gone() const { return gone_ || connection_.gone(); }
    SshConnection& connection() { return connection_; }
    const SshTerminal& terminal() const { return connection_.terminal(); }
    // Data bytes sent so far: where the caller's stream stands at a flush.
    uint64_t data_bytes_sent() const { return data_bytes_sent_; }
    int64_t last_data_ns() const { return connection_.last_data_ns(); }

    // How long an empty read is trusted without a wait that saw input.
    static constexpr int64_t QUIET_READ_NS = 200'000;

private:
    SshConnection& connection_;
    bool gone_ = false;
    uint64_t data_bytes_sent_ = 0;
    int64_t last_empty_read_ns_ = 0;
    bool readable_hint_ = false;
};
