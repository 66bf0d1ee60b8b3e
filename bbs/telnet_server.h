// The telnet server: accepts callers and gives each a node process of its
// own.  The server itself holds no database connection and no caller
// state; it hands out node numbers, reaps the nodes and logs their comings
// and goings, so that nothing a node does (crash, hang-up, a hostile peer)
// can take it down.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// Who holds which node.  The server asks it for the lowest free number
// before it forks; the number is the child's until the child ends.
class NodeSlots {
public:
    virtual ~NodeSlots() = default;
    // The lowest free node for a new caller, 0 when every node is taken.
    virtual int take() = 0;
    // The node's process has ended (however it ended).
    virtual void release(int node) = 0;
};

// Node numbers 1..count held only by this server's callers.
class LocalNodeSlots : public NodeSlots {
public:
    explicit LocalNodeSlots(int count) : count_(count) {}
    int take() override;
    void release(int node) override;

private:
    int count_;
    std::map<int, bool> taken_;
};

// ADDR:PORT, [v6-addr]:PORT or PORT alone (on 127.0.0.1).
bool parse_listen_address(std::string_view text, std::string& host, uint16_t& port);

class TelnetServer {
public:
    // Runs in the child after the fork with the connected socket, the
    // peer's address and the node number; returns the exit status.
    using NodeMain = std::function<int(int fd, const std::string& peer, int node)>;
    using LogFn = std::function<void(std::string_view line)>;

    TelnetServer(NodeSlots& slots, NodeMain node_main, LogFn log);
    ~TelnetServer();
    TelnetServer(const TelnetServer&) = delete;
    TelnetServer& operator=(const TelnetServer&) = delete;

    // Binds and listens; false with a message on failure.
    bool listen(const std::string& host, uint16_t port, std::string& error);
    // The address actually bound ("127.0.0.1:2323"), port 0 resolved.
    std::string bound_address() const;

    // Serves until SIGTERM or SIGINT; then tells every node to stop, waits
    // for them (killing what is left after `stop_grace_ms`) and returns 0.
    int run();

    // The one line a caller gets when every node is taken.
    static constexpr std::string_view ALL_NODES_BUSY =
        "Sorry, all nodes are busy. Please call again later.\r\n";

    int stop_grace_ms = 4000;

private:
    void accept_callers();
    void reap();
    void stop_nodes();

    struct Node {
        int number = 0;
        std::string peer;
    };

    NodeSlots& slots_;
    NodeMain node_main_;
    LogFn log_;
    int listen_fd_ = -1;
    std::map<pid_t, Node> nodes_;
};

// Set by the node's SIGTERM handler: the server is going down.
bool node_stop_requested();
// Installs that handler in a node process.
void install_node_stop_handler();
