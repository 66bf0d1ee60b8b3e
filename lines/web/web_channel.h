// A web caller's WebSocket as the host's line: binary messages carry the
// caller's bytes both ways, a text message may say the window's size, and
// a caller that sends a message over 64 KiB, or more than 200 messages
// (pings among them) within a second, is cut off.  A connection that
// stays silent is pinged, and closed when it does not answer.
//
// The node process is single-threaded: the channel drives Asio's
// io_context itself whenever the host reads, waits or sends, so that
// nothing runs behind the host's back.  `Next` is the layer under the
// WebSocket: beast::tcp_stream, or an ssl_stream over one.
#pragma once

#include <poll.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "lines/web/web_rules.h"
#include "session/line.h"
#include "base/monotonic_clock.h"

namespace web_line {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;

inline constexpr size_t MESSAGE_MAX = 64 * 1024;
// The input that is kept when the host reads less than a caller sends.
inline constexpr size_t INPUT_CAP = 64 * 1024;
// How long a caller that does not read may hold up our output before the
// line counts as dropped.
inline constexpr int64_t SEND_STALL_NS = 15'000'000'000;
// How long the closing handshake may take.
inline constexpr std::chrono::seconds CLOSE_WAIT{3};

// Runs handlers until `done` or the time is up; false at the time.
template <class Done>
bool run_until(net::io_context& io, int64_t deadline_ns, Done done) {
    while (!done()) {
        int64_t left = deadline_ns - monotonic_now_ns();
        if (left <= 0) return false;
        if (io.stopped()) io.restart();
        if (io.run_one_for(std::chrono::nanoseconds(left)) == 0 && io.stopped() && !done()) {
            return done();  // nothing left that could make it true
        }
    }
    return true;
}

template <class Next>
class WebChannel : public Line {
public:
    using Socket = websocket::stream<Next>;

    // `idle`: the silence after which the caller is pinged; as long again
    // without an answer closes the connection.
    WebChannel(net::io_context& io, Socket& ws, int fd, std::chrono::seconds idle)
        : io_(io), ws_(ws), fd_(fd) {
        ws_.binary(true);
        ws_.read_message_max(MESSAGE_MAX);
        // Beast pings after half its idle time and closes after the whole.
        ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(10), 2 * idle,
                                                       /*keep_alive_pings=*/true});
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping && !rate_.allow(monotonic_now_ns())) {
                net::post(io_, [this] { refuse("more than 200 messages in a second"); });
            }
        });
        read_next();
    }
    ~WebChannel() override { ws_.control_callback(); }
    WebChannel(const WebChannel&) = delete;
    WebChannel& operator=(const WebChannel&) = delete;

    void send(std::string_view bytes) override {
        data_bytes_sent_ += bytes.size();
        if (gone_) return;
        out_.assign(bytes);
        writing_ = true;
        ws_.async_write(net::buffer(out_), [this](beast::error_code ec, size_t) {
            writing_ = false;
            if (ec) gone_ = true;
            if (close_after_write_) begin_close(*close_after_write_);
        });
        if (!run_until(io_, monotonic_now_ns() + SEND_STALL_NS, [this] { return !writing_; })) {
            gone_ = true;  // the caller stopped reading
            beast::get_lowest_layer(ws_).close();
        }
    }

    bool read_available(std::string& into) override {
        // The host asks far more often than a caller types; as on the other
        // lines, a look that found nothing a moment ago is not repeated
        // until a wait saw input or a little time has passed.
        int64_t now = monotonic_now_ns();
        if (readable_hint_ || now - last_empty_read_ns_ >= QUIET_READ_NS) {
            readable_hint_ = false;
            size_t before = input_.size();
            poll();
            if (input_.size() == before) last_empty_read_ns_ = now;
        }
        if (!input_.empty()) {
            into += input_;
            input_.clear();
            return true;  // what arrived before the line went is still the caller's
        }
        return !gone_;
    }

    void wait_input(int64_t timeout_us) override { wait_input_with(timeout_us, {}); }
    bool others_wake() const override { return true; }
    void wait_input_with(int64_t timeout_us, const std::vector<int>& others) override {
        if (readable_hint_) poll();  // a message may wait in what was read already
        if (!input_.empty() || gone_) return;
        if (wait_fds(fd_, timeout_us, others).own_events != 0) readable_hint_ = true;
    }

    // The call is over: the closing handshake, waited for a little.
    void close() {
        if (!gone_) begin_close(websocket::close_code::normal);
        run_until(io_, monotonic_now_ns() + std::chrono::nanoseconds(CLOSE_WAIT).count(),
                  [this] { return !closing_ && !reading_ && !writing_; });
    }

    bool gone() const { return gone_; }
    // Data bytes handed to send(): where the caller's stream stands at a
    // flush.
    uint64_t data_bytes_sent() const { return data_bytes_sent_; }
    // The last size the caller's page told; 0 x 0 before it does.
    LineWindow window() override { return window_; }
    // Why the connection was cut off by us; empty when it was not.
    const std::string& refused_for() const { return refused_for_; }

    static constexpr int64_t QUIET_READ_NS = 200'000;

private:
    void poll() {
        if (io_.stopped()) io_.restart();
        io_.poll();
    }

    void read_next() {
        reading_ = true;
        ws_.async_read(buffer_, [this](beast::error_code ec, size_t) { on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        reading_ = false;
        if (ec) {
            if (ec == websocket::error::message_too_big) {
                refused_for_ = "a message over 64 KiB";
            } else if (ec == beast::error::timeout) {
                refused_for_ = "no answer to a ping";
            }
            gone_ = true;
            return;
        }
        readable_hint_ = true;
        if (!rate_.allow(monotonic_now_ns())) {
            buffer_.clear();
            refuse("more than 200 messages in a second");
            return;
        }
        std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        if (ws_.got_text()) {
            if (std::optional<WindowSize> size = parse_window_size(bytes)) {
                window_.cols = size->cols;
                window_.rows = size->rows;
                ++window_.changes;
            }
        } else {
            size_t room = input_.size() < INPUT_CAP ? INPUT_CAP - input_.size() : 0;
            input_.append(bytes.substr(0, room));
        }
        buffer_.clear();
        read_next();
    }

    void refuse(const char* why) {
        if (gone_) return;
        refused_for_ = why;
        begin_close(websocket::close_code::policy_error);
    }

    void begin_close(websocket::close_code code) {
        gone_ = true;
        if (writing_) {  // a close may not overlap a write
            close_after_write_ = code;
            return;
        }
        close_after_write_.reset();
        if (closing_) return;
        closing_ = true;
        ws_.async_close(code, [this](beast::error_code) { closing_ = false; });
    }

    net::io_context& io_;
    Socket& ws_;
    int fd_;
    beast::flat_buffer buffer_;
    std::string input_;
    std::string out_;
    MessageRate rate_;
    LineWindow window_;
    bool reading_ = false;
    bool writing_ = false;
    bool closing_ = false;
    std::optional<websocket::close_code> close_after_write_;
    bool gone_ = false;
    bool readable_hint_ = false;
    int64_t last_empty_read_ns_ = 0;
    uint64_t data_bytes_sent_ = 0;
    std::string refused_for_;
};

}  // namespace web_line
