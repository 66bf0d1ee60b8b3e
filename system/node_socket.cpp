/*
 * Makes, reaches and talks over Unix stream sockets, one per node, with a time limit on reading
 * and writing. The listening side binds at the node's path, and the asking side connects to the
 * same path, sends one line and reads one back. Reading and writing try the socket first and go to
 * wait_for only when it would block. A process must hold the node before it listens, as the old
 * socket file is unlinked unasked.
 */
#include "system/node_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/monotonic_clock.h"

namespace {

using Deadline = MonotonicClock::time_point;

// A fixed moment rather than a duration, so that all the waits of one call share one allowance
// however often they are resumed.
Deadline deadline_in(int timeout_ms) {
    return monotonic_now() + std::chrono::milliseconds(timeout_ms);
}

// The path must leave room for its closing NUL: where sun_path has 108 bytes, as on Linux, 107
// characters fit and 108 are refused, not cut short.
bool socket_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits for `events` on fd until the deadline; false on a timeout or error.
bool wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        // Worked out anew each round, so a signal does not lengthen the wait. Rounded up: with 0.4
        // ms left, poll gets 1, not a 0 that would end the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonic_now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, int(left.count()));
        // A hangup or socket error also counts as ready; the caller's next recv or send then meets
        // it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::string node_socket_path(const std::string& system_dir, int node) {
    return system_dir + "/nodes/node" + std::to_string(node) + ".sock";
}

UniqueFd listen_node_socket(const std::string& system_dir, int node, std::string& error) {
    std::string path = node_socket_path(system_dir, node);
    sockaddr_un address{};
    if (!socket_address(path, address)) {
        error = "the path " + path + " is too long for a socket";
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = std::strerror(errno);
        return UniqueFd();
    }
    // The caller holds the node: nobody else listens here.
    ::unlink(path.c_str());
    // Made with no access for others from the start, not chmod()ed after.
    mode_t old_mask = ::umask(0177);
    // bind creates the file with 0777 less the mask 0177, which is 0600.
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept at once, before later calls can change errno.
    int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd.get(), 8) != 0) {
        error = path + ": " + std::strerror(bound != 0 ? bind_errno : errno);
        return UniqueFd();
    }
    return fd;
}

std::optional<std::string> read_socket_line(int fd, int timeout_ms, size_t max_bytes) {
    Deadline deadline = deadline_in(timeout_ms);
    std::string line;
    char buffer[512];
    for (;;) {
        // Looked at first and taken only up to the line end: what follows
        // the line (a spy's screen) stays for its reader.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        if (n > 0) {
            const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', size_t(n)));
            // With "ok\nscreen" waiting, the LF is at 2, so 3 bytes are taken and "screen" stays
            // in the socket.
            size_t take = lf != nullptr ? size_t(lf - buffer) + 1 : size_t(n);
            ssize_t got = ::recv(fd, buffer, take, MSG_DONTWAIT);
            if (got <= 0) return std::nullopt;
            line.append(buffer, size_t(got));
            if (lf != nullptr) {
                line.pop_back();
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (line.size() > max_bytes) return std::nullopt;
            continue;
        }
        // The peer closed: an unfinished last line still counts, while no bytes at all give none.
        if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        // Reached only when nothing is waiting, so bytes already there are read even with a
        // timeout of 0.
        if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    }
}

bool write_socket_all(int fd, std::string_view bytes, int timeout_ms) {
    Deadline deadline = deadline_in(timeout_ms);
    while (!bytes.empty()) {
        // MSG_DONTWAIT keeps a blocking socket, such as connect_node's, from stalling past the
        // deadline. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that
        // could end the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_for(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

// A socket file left by a killed node refuses the connection, so it gives none just as a missing
// file does.
UniqueFd connect_node(const std::string& system_dir, int node) {
    sockaddr_un address{};
    if (!socket_address(node_socket_path(system_dir, node), address)) return UniqueFd();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return UniqueFd();
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return UniqueFd();
    }
    return fd;
}

std::optional<std::string> ask_node(const std::string& system_dir, int node,
                                    std::string_view request, int timeout_ms) {
    UniqueFd fd = connect_node(system_dir, node);
    if (!fd) return std::nullopt;
    std::string line(request);
    // The LF ends the request for the reader, so `request` must hold none itself.
    line += '\n';
    if (!write_socket_all(fd.get(), line, timeout_ms)) return std::nullopt;
    return read_socket_line(fd.get(), timeout_ms, 1 << 16);
}
