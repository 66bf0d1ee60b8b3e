// What every line over a descriptor shares (telnet, SSH, the web): the
// caller's input, capped; reads that are not repeated a moment after one
// found nothing; the wait on the descriptor and the backend's others; and
// how long a peer that does not read may hold up our output.  Each line
// adds its protocol alone: how bytes come off the descriptor and go onto
// it, and what the protocol holds above the descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/monotonic_clock.h"
#include "session/line.h"

class FdLine : public Line {
public:
    // The input kept while the host reads less than a caller sends: a
    // caller's typing never comes near it, and what is beyond it is
    // dropped, so that a peer that floods the line cannot grow it.
    static constexpr size_t INPUT_CAP = 64 * 1024;
    // How long a peer that does not read may hold up our output before the
    // line counts as dropped.
    static constexpr std::chrono::seconds SEND_STALL{15};
    // The host asks far more often than a caller types: a read that found
    // nothing is not repeated for this long, unless a wait saw input,
    // which saves a system call per burst of polls.
    static constexpr std::chrono::nanoseconds QUIET_READ{200'000};

    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    void send(std::string_view bytes) final;
    bool read_available(std::string& into) final;
    void wait(std::chrono::nanoseconds timeout, std::span<const int> others) final;

    bool gone() const { return gone_; }
    // Data bytes handed to send() so far: where the caller's stream stands
    // at each flush.
    uint64_t data_bytes_sent() const { return data_bytes_sent_; }
    // The descriptor the protocol reads from.
    int fd() const { return fd_; }

protected:
    // `fd` stays the protocol's to close.  `send_stall` is SEND_STALL but
    // where a test cannot wait that long.
    explicit FdLine(int fd, std::chrono::nanoseconds send_stall = SEND_STALL);
    ~FdLine() override = default;

    // The protocol.  pump() takes what the descriptor holds, without
    // waiting, and hands the caller's bytes to take_input(); it calls
    // drop() when the line has ended.
    virtual void pump() = 0;
    // Sends the caller's bytes, held up at most send_stall() by a peer
    // that does not read; false once the line is gone.
    virtual bool write(std::string_view bytes) = 0;
    // Whether the protocol holds, above the descriptor, what the next
    // pump() takes although the descriptor does not say so (a record
    // already decrypted, a message already read, data taken in while
    // writing).  Asked before every sleep, so that none sleeps on input
    // that has come.
    virtual bool buffered() { return false; }

    // The caller's bytes, as far as the cap leaves room.
    void take_input(std::string_view bytes);
    // The line has ended; what came before is still the caller's.
    void drop() { gone_ = true; }
    std::chrono::nanoseconds send_stall() const { return send_stall_; }
    // Raw bytes onto a non-blocking descriptor, waiting for room up to
    // send_stall(); false, and the line dropped, when the peer did not
    // take them in time or went away.
    bool write_fd(std::string_view bytes);
    // What the descriptor holds, read without waiting, each read's bytes
    // handed to `got` for the protocol to take apart; drop() at the end of
    // the stream or an error.  The reads are bounded, so that a peer that
    // floods the line cannot keep us in here.
    void read_fd(const std::function<void(std::string_view)>& got);

private:
    int fd_;
    std::chrono::nanoseconds send_stall_;
    std::string input_;
    bool gone_ = false;
    uint64_t data_bytes_sent_ = 0;
    MonotonicClock::time_point last_empty_read_{};
    bool readable_hint_ = false;  // a wait saw input that no read has taken
    bool waited_empty_ = false;   // the last wait ran out with nothing to read
};
