// The node registry in PostgreSQL, shared by every front end of a board:
// node numbers unique across all of them, each front end serving at most
// its own [system] nodes, and a user on line on one node of the whole
// board.
//
// A node is a row of the nodes table held by its session's advisory lock.
// The lock goes when the session ends, however the node's process or
// machine ended, and a row whose lock is gone is no longer on line.
#pragma once

#include <memory>

#include "system/node_registry.h"

class PgConnection;

class PgNodeRegistry final : public NodeRegistry {
public:
    // Over the process's connection; its claims are held by that session.
    PgNodeRegistry(std::shared_ptr<PgConnection> db, int max_nodes, std::string front_end);

    std::unique_ptr<NodeClaim> take() override;
    std::unique_ptr<NodeClaim> take_door_node() override;
    std::vector<Entry> on_line() const override;
    // This front end's server: a session lock on its name, so that two
    // servers of one front end (or two front ends of one name) are seen.
    std::unique_ptr<ServerHold> hold_as_server() override;
    // Refused while another session holds any front end's server lock.
    std::unique_ptr<ServerHold> hold_whole_board() override;

private:
    // The lowest free number from `first` up; `capped`: none once this
    // front end holds max_nodes() of the nodes below the door runs'.
    std::unique_ptr<NodeClaim> take_from(int first, bool capped);
    class Claim;
    std::shared_ptr<PgConnection> db_;
};
