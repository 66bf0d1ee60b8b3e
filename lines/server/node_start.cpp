#include "lines/server/node_start.h"

#include "call/call_texts.h"
#include "system/system_log.h"

std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, const std::string& system_dir,
                                      System& system, int& status,
                                      const std::function<void(NodeRefusal)>& turn_away) {
    // The server learns the node before anything else happens on the line;
    // a store that fails at the take (a database gone) fails the call as one
    // that cannot be opened.
    std::unique_ptr<NodeClaim> claim;
    try {
        system = open_system(system_dir, StoreCheck::Skip);
        claim = system.nodes->take();
    } catch (const std::exception& e) {
        caller.report_node(-1);
        // The sysop reads why in the log, where the refusal is, and on the
        // server's terminal while it shows the calls.
        SystemLog(log_path(system_dir))
            .event(0, "Cannot take the call from " + caller.peer + ": " + e.what());
        turn_away(NodeRefusal::SystemError);
        status = 1;
        return nullptr;
    }
    if (!claim) {
        caller.report_node(0);
        turn_away(NodeRefusal::AllBusy);
        status = 0;
        return nullptr;
    }
    caller.report_node(claim->node());
    status = 0;
    return claim;
}

std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, Line& line,
                                      const std::string& system_dir, System& system,
                                      int& status) {
    return start_node(caller, system_dir, system, status, [&line](NodeRefusal why) {
        if (why == NodeRefusal::SystemError) {
            line.send(std::string(call_text::SYSTEM_ERROR) + "\r\n");
        } else {
            line.send(NodeServer::ALL_NODES_BUSY);
        }
    });
}

int node_exit_status(const CallResult& result) {
    return result.ended_in_login ? NodeServer::ENDED_IN_LOGIN : 0;
}

CallBackend::LineGoing until_node_stopped() {
    return [](SessionHost&, std::string& reason) {
        if (!node_stop_requested()) return true;
        reason = call_text::SHUTTING_DOWN;
        return false;
    };
}
