// The node registry: which session holds which node number, and which user
// is on line where.
//
// Each node is a lock file, <system>/nodes/node<N>.lock, held with flock()
// by the process of the session on it and holding its pid and user name.
// The kernel lets the lock go when that process ends, however it ends, so
// a crashed session never keeps its node.  Taking a node and naming its
// user happen under one more lock, nodes/registry.lock, so two logins of
// the same user cannot both succeed.  Locks belong to the open file, not
// the process: take a node after a fork, not before.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class NodeClaim;

class NodeRegistry {
public:
    NodeRegistry(std::string system_dir, int max_nodes);

    // The lowest free node, held until the claim is destroyed; null when
    // every node is taken.
    std::unique_ptr<NodeClaim> take();

    struct Entry {
        int node = 0;
        pid_t pid = 0;
        std::string user;  // code page 437; empty before the login
    };
    // The nodes held now.
    std::vector<Entry> on_line() const;
    // The node the user (any case) is on line at, or 0.
    int node_of(std::string_view user_cp437) const;

    int max_nodes() const { return max_nodes_; }

private:
    friend class NodeClaim;
    std::string dir_;
    int max_nodes_;
};

class NodeClaim {
public:
    ~NodeClaim();
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;

    int node() const { return node_; }
    // Names the user on this node.  False, with the other node's number in
    // *other, when the user is on line elsewhere already.
    bool set_user(std::string_view user_cp437, int* other = nullptr);

private:
    friend class NodeRegistry;
    NodeClaim(const NodeRegistry& registry, int node, int fd)
        : registry_(registry), node_(node), fd_(fd) {}
    void write_contents(std::string_view user);

    const NodeRegistry& registry_;
    int node_;
    int fd_;
};
