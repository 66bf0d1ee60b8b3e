#include "sysop/node_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/node_socket.h"

namespace {

// A tool sends its request as it connects; one that does not is not
// waited for longer than this, so the caller hardly notices.
constexpr int REQUEST_WAIT_MS = 200;
constexpr int ANSWER_WAIT_MS = 1000;
// At most this many requests at one check, so a flood of tools cannot
// keep the call from going on.
constexpr int REQUESTS_PER_CHECK = 16;

}  // namespace

NodeControl::NodeControl(const std::string& system_dir, int node, std::string& error)
    : path_(node_socket_path(system_dir, node)),
      fd_(listen_node_socket(system_dir, node, error)) {}

NodeControl::~NodeControl() {
    if (fd_) ::unlink(path_.c_str());
}

void NodeControl::serve(const Answer& answer) {
    if (!fd_) return;
    // Most looks find nobody; an accept on an empty queue costs the kernel
    // a socket made and thrown away, a look at the queue does not.
    pollfd waiting{fd_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return;
    for (int i = 0; i < REQUESTS_PER_CHECK; ++i) {
        UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) return;
        std::optional<std::string> request = read_socket_line(client.get(), REQUEST_WAIT_MS);
        if (!request) continue;
        std::string reply = answer(*request, client);
        if (!client) continue;
        reply += '\n';
        write_socket_all(client.get(), reply, ANSWER_WAIT_MS);
    }
}
