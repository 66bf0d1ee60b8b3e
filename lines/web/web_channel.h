// A web caller's WebSocket as the host's line: binary messages carry the
// caller's bytes both ways, a text message may say the window's size, and
// a caller that sends a message over 64 KiB, or more than 200 messages
// (pings among them) within a second, is cut off.  A connection that
// stays silent is pinged, and closed when it does not answer.  The input's
// cap, the reads, the wait and the stall are every descriptor line's
// (FdLine).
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
#include <utility>

#include "base/monotonic_clock.h"
#include "lines/base/fd_line.h"
#include "lines/web/web_rules.h"

namespace web_line {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;

inline constexpr size_t MESSAGE_MAX = 64 * 1024;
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
class WebChannel final : public FdLine {
public:
    using Socket = websocket::stream<Next>;

    // `idle`: the silence after which the caller is pinged; as long again
    // without an answer closes the connection.  `fd` is the socket under
    // the stream.
    WebChannel(net::io_context& io, Socket& ws, int fd, std::chrono::seconds idle)
        : FdLine(fd), io_(io), ws_(ws) {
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

    // The call is over: the closing handshake, waited for a little.
    void close() {
        if (!gone()) begin_close(websocket::close_code::normal);
        run_until(io_, monotonic_now_ns() + std::chrono::nanoseconds(CLOSE_WAIT).count(),
                  [this] { return !closing_ && !reading_ && !writing_; });
    }

    // The last size the caller's page told; 0 x 0 before it does.
    WindowSize window() override { return window_; }
    // Why the connection was cut off by us; empty when it was not.
    const std::string& refused_for() const { return refused_for_; }

private:
    // What has come is read by the stream's own handlers; the read takes
    // every message they took.
    void pump() override {
        poll();
        unseen_message_ = false;
    }

    bool write(std::string_view bytes) override {
        out_.assign(bytes);
        writing_ = true;
        ws_.async_write(net::buffer(out_), [this](beast::error_code ec, size_t) {
            writing_ = false;
            if (ec) drop();
            if (close_after_write_) begin_close(*close_after_write_);
        });
        if (!run_until(io_, monotonic_now_ns() + send_stall().count(),
                       [this] { return !writing_; })) {
            beast::get_lowest_layer(ws_).close();  // the caller stopped reading
            return false;
        }
        return !gone();
    }

    // A message may wait in what the stream has read already (Beast's
    // buffer, a TLS record decrypted), or have come while we wrote: the
    // handlers that are ready run, and a message they took ends the wait.
    bool buffered() override {
        poll();
        return std::exchange(unseen_message_, false);
    }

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
            drop();
            return;
        }
        unseen_message_ = true;
        if (!rate_.allow(monotonic_now_ns())) {
            buffer_.clear();
            refuse("more than 200 messages in a second");
            return;
        }
        std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        if (ws_.got_text()) {
            if (std::optional<WindowSize> size = parse_window_size(bytes)) {
                window_ = window_.reported(size->cols, size->rows);
            }
        } else {
            take_input(bytes);
        }
        buffer_.clear();
        read_next();
    }

    void refuse(const char* why) {
        if (gone()) return;
        refused_for_ = why;
        begin_close(websocket::close_code::policy_error);
    }

    void begin_close(websocket::close_code code) {
        drop();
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
    beast::flat_buffer buffer_;
    std::string out_;
    MessageRate rate_;
    WindowSize window_;
    bool reading_ = false;
    bool writing_ = false;
    bool closing_ = false;
    std::optional<websocket::close_code> close_after_write_;
    bool unseen_message_ = false;  // a message came that no wait has ended for
    std::string refused_for_;
};

}  // namespace web_line
