// The node's end of its socket for the sysop's tools (system/node_socket.h):
// listened on while the call runs, served at the call's own checks
// between polls, and removed when the call ends.  Nothing here knows what
// a request means; the call answers it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

class NodeControl {
public:
    // The answer line; an answer that keeps the connection (a spy) takes
    // `client` and answers on it itself.
    using Answer = std::function<std::string(std::string_view request, UniqueFd& client)>;

    // Listens at the node's socket; a node without one (the path could not
    // be bound) serves nothing, and `error` says why.
    NodeControl(const std::string& system_dir, int node, std::string& error);
    ~NodeControl();
    NodeControl(const NodeControl&) = delete;
    NodeControl& operator=(const NodeControl&) = delete;

    bool listening() const { return bool(fd_); }
    // The listening socket: readable while a request waits to be served.
    int fd() const { return fd_.get(); }
    // Answers every request waiting now, without waiting for new ones.
    void serve(const Answer& answer);

private:
    std::string path_;
    UniqueFd fd_;
};
