// The node server: accepts callers on each line's listening socket and
// gives each caller a node process of its own, which speaks the line's
// protocol.  The server itself holds no database connection, no node and no
// caller state: the node process takes its node number from the registry
// itself (a node belongs to the process that holds it) and reports it
// back, and the server reaps the nodes and logs their comings and goings,
// so that nothing a node does (crash, hang-up, a hostile peer) can take it
// down.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lines/server/refusal_log.h"
#include "system/address_range.h"
#include "base/unique_fd.h"

// ADDR:PORT, [v6-addr]:PORT or PORT alone (on 127.0.0.1).
bool parse_listen_address(std::string_view text, std::string& host, uint16_t& port);

class NodeServer {
public:
    // What a node process gets: the connected socket (for the node's line
    // to take over and close), the peer's address, the line it called on,
    // and the way to tell the server its node number (0: every node was
    // taken and the caller has been told; -1: the system could not be
    // opened), and that the caller's login is over (it no longer counts
    // among its address's connections in the login).
    struct Caller {
        int fd = -1;
        std::string peer;
        std::string line;
        std::function<void(int node)> report_node;
        std::function<void()> report_login_over;
    };
    // Runs in the child after the fork; returns the exit status.
    using NodeMain = std::function<int(Caller& caller)>;
    using LogFn = std::function<void(std::string_view line)>;

    explicit NodeServer(LogFn log);
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // Whether the server counts a line's connections in the login from the
    // accept: a line whose callers come straight from their address does;
    // one that learns the caller's address only from what it is sent (a
    // web proxy's forwarded address) counts its callers in the node.
    enum class Counted { AtAccept, ByNode };

    // A line that takes only known peers (a door server's boards) puts
    // each connection's address into a group with a cap of its own, which
    // it has instead of the per-address cap; the caps in all still count
    // it.  A group's connections count against its cap until their nodes
    // end.  No group: the connection is refused for `refused`.
    struct Admission {
        std::string group;    // as the refusal names it ("board Night Owl")
        int cap = 0;          // connections of the group at once; 0: no cap
        std::string refused;  // why a connection of no group is turned away
    };
    using Admit = std::function<Admission(const std::string& host)>;

    // Binds and listens for the line named `line`, whose callers run
    // `node_main`; false with a message on failure.  `admit`, when given,
    // groups the line's connections at the accept (counted there).
    bool listen(const std::string& line, const std::string& host, uint16_t port,
                NodeMain node_main, std::string& error, Counted counted = Counted::AtAccept,
                Admit admit = {});


    // A line whose connections mostly need no node (web pages) is served by
    // a worker: one long-lived process, forked by the server and forked
    // again whenever it ends, that accepts the line's connections itself
    // and forks a node process only for a caller who starts a call.  Such a
    // node's parent is gone at once, so it is the server's to reap (the
    // server is the subreaper of what it forks): a worker that dies takes
    // no call with it.  Its callers are counted by their nodes.
    struct Worker {
        int listen_fd = -1;  // the line's listening socket, non-blocking
        std::string line;
        // In a process the worker forked for a caller on `fd`: tells the
        // server that a node for `peer` runs in this process, and gives
        // the Caller that the node's main takes.
        std::function<Caller(int fd, const std::string& peer)> caller_here;
    };
    // Runs in the worker after the fork; returns its exit status.
    using WorkerMain = std::function<int(Worker& worker)>;
    bool listen_by_worker(const std::string& line, const std::string& host, uint16_t port,
                          WorkerMain worker_main, std::string& error);
    // The address the line actually bound ("127.0.0.1:2323"), port 0
    // resolved; empty for a line that does not listen.
    std::string bound_address(const std::string& line) const;

    // Serves until SIGTERM or SIGINT; then tells every node to stop, waits
    // for them (killing what is left after `stop_grace_ms`) and returns 0.
    // SIGHUP means the log was rotated: the server reopens its log and
    // passes the signal on to every node, which does the same.
    // `ready` runs once the signals are the server's, so that whoever it
    // tells the server is up may stop it with SIGTERM at once.
    int run(const std::function<void()>& ready = {});

    // The one line a caller gets when every node is taken.
    static constexpr std::string_view ALL_NODES_BUSY =
        "Sorry, all nodes are busy. Please call again later.\r\n";

    // A node's exit status for a call that ended inside the login with
    // nothing of its own in the log: the server summarises such calls per
    // address (RefusalLog) instead of logging each.
    static constexpr int ENDED_IN_LOGIN = 3;

    int stop_grace_ms = 4000;
    // Connections counted at the accept that may be in the login at once,
    // per peer address and in all; a connection beyond either is closed at
    // once.  0: no cap.  Read before run().
    int logins_per_address = 0;
    int logins_at_once = 0;
    // Where the connections in the login that have no node yet are listed
    // for the sysop's tools (see ConnectionInLogin); empty: nowhere.
    std::string in_login_file;
    // Runs in the server's loop about once a second, between callers.
    std::function<void()> every_second;
    // Addresses the per-address cap leaves alone (`[login] never_throttle`);
    // they still count among all connections in the login.
    std::vector<AddressRange> never_capped;

private:
    struct Listener {
        std::string line;
        UniqueFd fd;
        NodeMain node_main;
        Counted counted = Counted::AtAccept;
        Admit admit;
        WorkerMain worker_main;  // set: the line's connections are its worker's
        pid_t worker = 0;        // its process while it runs
        int64_t worker_since_ms = 0;
        int64_t restart_at_ms = 0;  // when an ended worker is forked again
        int64_t restart_wait_ms = 0;  // grows while it keeps ending at once
    };
    void accept_callers(const Listener& listener);
    void start_worker(size_t index);
    bool is_worker(pid_t pid, Listener*& listener);
    // What every process forked by the server leaves behind of its loop.
    void leave_server_loop();
    bool bind_listener(const std::string& line, const std::string& host, uint16_t port,
                       UniqueFd& listen_fd, std::string& error);
    void close_listeners();
    void read_reports();
    void reap();
    void stop_nodes();
    // Why a connection from `host` may not start a login now; empty: it may.
    std::string over_a_cap(const std::string& host) const;
    // Why a connection of `admission`'s group may not start now; empty: it may.
    std::string over_group_cap(const Admission& admission) const;

    struct Node {
        int number = 0;  // 0 until the node process has reported it
        bool reported = false;
        std::string peer;
        std::string line;
        bool in_login = false;  // counted in logins_ until its login is over
        bool said = false;      // its Connect line written
        bool per_address = true;  // counted by its address in logins_, not by a group
        std::string group;        // its group's count, until the node ends
        std::time_t since = 0;    // the accept
    };
    // The list in in_login_file, written again after a change.
    void list_logins();
    bool logins_changed_ = false;
    void login_over(Node& node);
    // Its places in every count given back: the node process is gone.
    void node_ended(Node& node);
    void say_connect(Node& node, const std::string& note = {});

    // Nodes report their numbers through one pipe; signals wake the loop
    // through another.
    UniqueFd report_read_;
    UniqueFd report_write_;
    UniqueFd signal_read_;
    UniqueFd signal_write_;
    LogFn log_;
    RefusalLog refusals_;
    std::vector<Listener> listeners_;
    std::map<pid_t, Node> nodes_;
    // Connections in the login by peer host, and in all.
    std::map<std::string, int> logins_;
    int logins_total_ = 0;
    // Connections by group of an admitting line, from the accept to the end.
    std::map<std::string, int> groups_;
};

// Set by the node's SIGTERM handler: the server is going down.
bool node_stop_requested();
// Installs that handler in a node process, and the one for SIGHUP, which
// reopens the node's log.
void install_node_stop_handler();
