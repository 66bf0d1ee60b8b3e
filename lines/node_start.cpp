/*
 * Opens the system for one call and claims a node, or tells the caller why not; each way out
 * reports to the server once, with -1 for a failed open, 0 for no free node, else the node's
 * number.
 */
#include "lines/node_start.h"

#include <cstdio>

#include "session/call_texts.h"
#include "system/system_log.h"

std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, Line& line,
                                      const std::string& system_dir, SystemFiles& files,
                                      int& status) {
    try {
        files = open_system(system_dir, StoreCheck::Skip);
    } catch (const std::exception& e) {
        caller.report_node(-1);
        line.send(std::string(call_text::SYSTEM_ERROR) + "\r\n");
        // The sysop reads why in the log, where the refusal is.
        SystemLog(log_path(system_dir))
            .write(0, "Cannot take the call from " + caller.peer + ": " + e.what());
        std::fprintf(stderr, "pelorand serve: node: %s\n", e.what());
        status = 1;
        return nullptr;
    }
    std::unique_ptr<NodeClaim> claim = files.nodes->take();
    if (!claim) {
        caller.report_node(0);
        line.send(NodeServer::ALL_NODES_BUSY);
        // All nodes busy is no failure, so the status is 0 although no claim comes back; only
        // status tells the two refusals apart.
        status = 0;
        return nullptr;
    }
    caller.report_node(claim->node());
    status = 0;
    return claim;
}

CallBackend::LineGoing until_node_stopped() {
    return [](SessionHost&, std::string& reason) {
        // The reason is filled in only together with false.
        if (!node_stop_requested()) return true;
        reason = call_text::SHUTTING_DOWN;
        return false;
    };
}
