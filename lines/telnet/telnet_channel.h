// A caller's telnet connection as the host's line: the telnet codec over a
// connected socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "session/session_host.h"
#include "base/unique_fd.h"
#include "lines/base/telnet_codec.h"

// The codec over a connected socket, as the host's Line.
class TelnetChannel : public Line {
public:
    // Takes ownership of the socket; sets it non-blocking with TCP_NODELAY.
    explicit TelnetChannel(int fd);
    ~TelnetChannel() override;
    TelnetChannel(const TelnetChannel&) = delete;
    TelnetChannel& operator=(const TelnetChannel&) = delete;

    // Sends our offers.
    void start() { codec_.start(); }

    void send(std::string_view bytes) override;
    bool read_available(std::string& into) override;
    void wait_input(int64_t timeout_us) override;
    bool others_wake() const override { return true; }
    void wait_input_with(int64_t timeout_us, const std::vector<int>& others) override;
    LineWindow window() override {
        return {codec_.width(), codec_.height(), codec_.window_reports()};
    }

    bool gone() const { return gone_; }
    TelnetCodec& codec() { return codec_; }
    // Data bytes handed to send() so far (before IAC doubling): where a
    // caller's stream stands at each flush.
    uint64_t data_bytes_sent() const { return data_bytes_sent_; }
    int fd() const { return fd_.get(); }

    // How long a peer that does not read may hold up our output before the
    // line counts as dropped.
    static constexpr int SEND_STALL_MS = 15000;
    // How long an empty read is trusted without a wait that saw input.
    static constexpr int64_t QUIET_READ_NS = 200'000;

private:
    void write_raw(std::string_view bytes);
    // Reads what the socket holds into the codec without taking it; false
    // once the line is gone.
    bool pump();
    // Sleeps until the socket is readable or the time is up; true when it
    // is readable (or there is data waiting already).
    bool wait_readable(int64_t timeout_us, const std::vector<int>& others = {});

    UniqueFd fd_;
    bool gone_ = false;
    uint64_t data_bytes_sent_ = 0;
    int64_t last_empty_read_ns_ = 0;
    bool readable_hint_ = false;
    bool waited_empty_ = false;  // the last wait ran out with nothing to read
    TelnetCodec codec_;
};
