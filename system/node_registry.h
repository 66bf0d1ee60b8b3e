// The node registry: which session holds which node number, and which user
// is on line where.
//
// A node is held by a claim for as long as the claim lives, and let go
// when its process ends, however it ends, so a crashed session never keeps
// its node.  Naming a claim's user and the check that the user is on no
// other node are one step, so two logins of the same user cannot both
// succeed.  Claims belong to the process that took them: take a node after
// a fork, not before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class NodeClaim {
public:
    virtual ~NodeClaim() = default;
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;

    int node() const { return node_; }
    // Names the user on this node.  False, with the other node's number in
    // *other, when the user is on line elsewhere already.
    virtual bool set_user(std::string_view user_cp437, int* other = nullptr) = 0;
    // False once the node is no longer this claim's: what held it (a
    // database session) went away, and another session may take the node.
    // Never waits.
    virtual bool still_held() { return true; }
    // A descriptor that becomes readable when the claim may have been lost
    // (still_held() then says), so that a waiting call need not ask by the
    // clock; -1 for a claim that is lost only with its process.
    virtual int watch_fd() { return -1; }

protected:
    explicit NodeClaim(int node) : node_(node) {}

private:
    int node_;
};

// A server's hold on the registry, for as long as it lives: one server
// process at a time holds it (one per front end, where front ends share the
// registry), never the nodes it forks, so a server that takes it knows that
// every node of its front end still on line was left by one that is gone.
class ServerHold {
public:
    virtual ~ServerHold() = default;
    // False once what held it went away (a database session lost when the
    // database restarted): the server takes it again.  Never waits.
    virtual bool still_held() { return true; }
};

// The registry's lock has been held by another process for longer than a
// caller is kept waiting in silence: the caller is told that the board is
// busy, the log names the lock's file.
class RegistryBusy : public std::runtime_error {
public:
    explicit RegistryBusy(const std::string& lock_file)
        : std::runtime_error(lock_file + " has been held by another process for over a second") {}
};

class NodeRegistry {
public:
    virtual ~NodeRegistry() = default;
    NodeRegistry(const NodeRegistry&) = delete;
    NodeRegistry& operator=(const NodeRegistry&) = delete;

    // The lowest free node up to max_nodes(), held until the claim is
    // destroyed; null when every node is taken.  Throws RegistryBusy, as
    // NodeClaim::set_user does.
    virtual std::unique_ptr<NodeClaim> take() = 0;

    // Door runs (another board's callers) are numbered from here up, above
    // every node `[system] nodes` can give: they never count against it, and
    // their files and sockets never meet a node's.
    static constexpr int DOOR_NODE_FIRST = 1000;
    // The lowest free number from DOOR_NODE_FIRST up, held as take() holds
    // a node.  Throws RegistryBusy as take() does.
    virtual std::unique_ptr<NodeClaim> take_door_node() = 0;

    struct Entry {
        int node = 0;
        pid_t pid = 0;
        // When that process started (see process_start_time), 0 when the
        // registry does not know: a pid is only that process while it
        // matches.
        std::uint64_t start_time = 0;
        // The registry knows by itself that `pid` holds the node (a database
        // session of that process holds it, and goes with the process).
        bool pid_vouched = false;
        std::string user;  // code page 437; empty before the login
        std::string front_end;  // the front end serving it ([system] front_end)
    };
    // Every node held now, by number, also those above max_nodes() (held
    // since before `nodes` was lowered).
    virtual std::vector<Entry> on_line() const = 0;
    // Whether entry.pid is still the process on that node, so that it may be
    // signalled: never on a bare number, which a later process may have been
    // given.
    static bool still_its_process(const Entry& entry);
    // The node the user (any case) is on line at, or 0.
    int node_of(std::string_view user_cp437) const;

    // The server's hold; null while another server process holds it.
    virtual std::unique_ptr<ServerHold> hold_as_server() = 0;
    // This front end's server hold, taken only where no server of any
    // front end runs: for a command that replaces the store under them all.
    virtual std::unique_ptr<ServerHold> hold_whole_board() { return hold_as_server(); }

    // How many nodes this front end serves at most.
    int max_nodes() const { return max_nodes_; }
    const std::string& front_end() const { return front_end_; }

protected:
    NodeRegistry(int max_nodes, std::string front_end)
        : max_nodes_(max_nodes), front_end_(std::move(front_end)) {}

private:
    int max_nodes_;
    std::string front_end_;
};

// Each node a lock file, <system>/nodes/node<N>.lock, held with flock() by
// the process of the session on it and holding its pid with that process's
// start time ("PID START\n") and its user name; the
// kernel lets the lock go when that process ends.  Taking a node and naming
// its user happen under one more lock, nodes/registry.lock.  Locks belong
// to the open file, not the process.  The server's hold is a POSIX record
// lock on nodes/server.lock instead, which a forked node does not inherit.
// The files are one machine's: every node is the one front end's.
class FileNodeRegistry final : public NodeRegistry {
public:
    FileNodeRegistry(std::string system_dir, int max_nodes, std::string front_end = "");

    std::unique_ptr<NodeClaim> take() override;
    std::unique_ptr<NodeClaim> take_door_node() override;
    std::vector<Entry> on_line() const override;
    std::unique_ptr<ServerHold> hold_as_server() override;

private:
    class Claim;
    std::unique_ptr<NodeClaim> take_from(int first, int last);
    std::string dir_;
};
