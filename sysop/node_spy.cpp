/*
 * Mirrors the host's screen to a sysop's terminal over a socket and brings that sysop's keys back.
 * Each update() drains the keys first and paints afterwards. The screen pointer, generation and
 * flags noted by show() let update() skip a pass in which none of them moved.
 */
#include "sysop/node_spy.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "session/session_host.h"
#include "system/node_socket.h"

namespace {

// A spy whose terminal takes nothing for this long is let go: the call
// does not wait for a sysop.
constexpr int SEND_WAIT_MS = 200;

}  // namespace

NodeSpy::NodeSpy(UniqueFd connection, Charset charset, int cols, int rows)
    : fd_(std::move(connection)), terminal_(charset, /*console=*/true) {
    terminal_.set_window(cols, rows);
}

bool NodeSpy::parse_request(std::string_view request, Charset& charset, int& cols, int& rows) {
    std::string text(request);
    char name[16] = {};
    // The width 15 leaves room in name for the closing zero. "spy 80 25 cp437" gives 80, 25 and
    // Cp437; cols and rows may already be written when the answer is false.
    if (std::sscanf(text.c_str(), "spy %d %d %15s", &cols, &rows, name) != 3) return false;
    if (cols < 1 || rows < 1 || cols > 1000 || rows > 1000) return false;
    std::string set = name;
    if (set == "utf-8") {
        charset = Charset::Utf8;
    } else if (set == "cp437") {
        charset = Charset::Cp437;
    } else {
        return false;
    }
    return true;
}

bool NodeSpy::send(std::string_view bytes) {
    return write_socket_all(fd_.get(), bytes, SEND_WAIT_MS);
}

void NodeSpy::ring() { send("\a"); }

bool NodeSpy::tell(std::string_view words) {
    // The clear below makes the terminal's record of what it painted untrue, so it is dropped. The
    // null screen makes update() paint next time even if the generation has not moved.
    terminal_.invalidate();
    shown_screen_ = nullptr;
    return send("\x1b[0m\x1b[2J\x1b[H" + std::string(words) + "\r\n");
}

bool NodeSpy::take_keys(SessionHost& host, std::string& typed) {
    char buffer[256];
    for (;;) {
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            // An empty queue is the normal end of the loop; other errors count as the spy gone,
            // like the zero of a closed connection.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        std::string bytes(buffer, size_t(n));
        if (chatting_) {
            chat_bytes_ += bytes;
            continue;
        }
        // Cut out before the key parser sees it, so that the request is not typed into the call.
        if (size_t at = bytes.find(CHAT_REQUEST); at != std::string::npos) {
            chat_requested_ = true;
            bytes.erase(at, CHAT_REQUEST.size());
        }
        for (const SpyKey& key : keys_.feed(bytes)) {
            // Code 0 is not offered to the handler. A refused cursor key falls through and is
            // typed; a refused Ctrl-PgUp adds nothing, its typed text being empty.
            if (key.code != 0 && host.local_key(key.code)) continue;
            typed += key.typed;
        }
    }
}

bool NodeSpy::show(const LocalScreen& screen, uint32_t flags) {
    std::string out;
    terminal_.flush(screen, flags, out);
    shown_screen_ = &screen;
    shown_generation_ = screen.generation();
    shown_flags_ = flags;
    return out.empty() || send(out);
}

bool NodeSpy::update(SessionHost& host) {
    std::string typed;
    if (!take_keys(host, typed)) return false;
    if (!typed.empty()) host.add_typeahead(typed);
    uint32_t flags = host.user.user_flags();
    if (shown_screen_ == &host.screen && host.screen.generation() == shown_generation_ &&
        flags == shown_flags_) {
        return true;
    }
    return show(host.screen, flags);
}
