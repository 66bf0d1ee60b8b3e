/*
 * Opens the system directory and claims a node inside a node process, turning a failure at either
 * step into a number reported to the server, a refusal told to the caller and an exit status.
 * open_node_system has to succeed before take_node, which uses the registry of the System it
 * filled in; start_node runs both in that order on one open line. The remaining functions look up
 * bans and tie a running call to the server's stop and its count of logins.
 */
#include "lines/server/node_start.h"

#include <ctime>

#include "call/call_texts.h"
#include "system/system_log.h"

namespace {

// Shared by a failed open and a failed take: the server gets -1 before the log is written or the
// caller is told, and the exit status becomes 1.
void cannot_take(NodeServer::Caller& caller, const std::string& system_dir, const std::string& why,
                 int& status, const TurnAway& turn_away) {
    caller.report_node(-1);
    // The sysop reads why in the log, where the refusal is, and on the
    // server's terminal while it shows the calls.
    SystemLog(log_path(system_dir)).event(0, "Cannot take the call from " + caller.peer + ": " + why);
    turn_away(NodeRefusal::SystemError);
    status = 1;
}

}  // namespace

bool open_node_system(NodeServer::Caller& caller, const std::string& system_dir,
                      System& system, int& status, const TurnAway& turn_away) {
    try {
        system = open_system(system_dir, StoreCheck::Skip);
    } catch (const std::exception& e) {
        cannot_take(caller, system_dir, e.what(), status, turn_away);
        return false;
    }
    status = 0;
    return true;
}

std::unique_ptr<NodeClaim> take_node(NodeServer::Caller& caller, const std::string& system_dir,
                                     System& system, int& status, const TurnAway& turn_away) {
    // A store that fails at the take (a database gone) fails the call as
    // one that cannot be opened.
    std::unique_ptr<NodeClaim> claim;
    try {
        claim = system.nodes->take();
    } catch (const RegistryBusy& e) {
        caller.report_node(-1);
        SystemLog(log_path(system_dir))
            .event(0, "Call from " + caller.peer + " told the board is busy: " + e.what());
        turn_away(NodeRefusal::BoardBusy);
        // A held-up registry is no system error, so the process exits with 0, as it does when all
        // nodes are taken; cannot_take is what sets 1.
        status = 0;
        return nullptr;
    } catch (const std::exception& e) {
        cannot_take(caller, system_dir, e.what(), status, turn_away);
        return nullptr;
    }
    status = 0;
    // A null claim means that no node was free, reported as 0 to tell it from the -1 of a failure.
    if (!claim) {
        caller.report_node(0);
        turn_away(NodeRefusal::AllBusy);
        return nullptr;
    }
    caller.report_node(claim->node());
    return claim;
}

// The returned function keeps a reference to the line, so it must not outlive it.
TurnAway told_on(Line& line) {
    return [&line](NodeRefusal why) {
        if (why == NodeRefusal::SystemError) {
            line.send(std::string(call_text::SYSTEM_ERROR) + "\r\n");
        } else if (why == NodeRefusal::BoardBusy) {
            line.send(std::string(call_text::BOARD_BUSY) + "\r\n");
        } else {
            line.send(NodeServer::ALL_NODES_BUSY);
        }
    };
}

std::unique_ptr<NodeClaim> start_node(NodeServer::Caller& caller, Line& line,
                                      const std::string& system_dir, System& system,
                                      int& status) {
    if (!open_node_system(caller, system_dir, system, status, told_on(line))) return nullptr;
    return take_node(caller, system_dir, system, status, told_on(line));
}

std::optional<Ban> turned_away_banned(System& system, const std::string& address) {
    std::optional<Ban> ban;
    try {
        ban = ban_holding(system.store->bans(std::time(nullptr)), address, std::time(nullptr));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (ban) {
        system.log->write(SystemLog::NO_NODE,
                          "Call from " + address + " refused: banned, " + describe_ban(*ban));
    }
    return ban;
}

std::optional<Ban> turned_away_banned(const std::string& system_dir, const std::string& address) {
    System system;
    try {
        // This System serves the lookup alone and goes away on return.
        system = open_system(system_dir, StoreCheck::Skip);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return turned_away_banned(system, address);
}

int node_exit_status(const CallResult& result) {
    return result.ended_in_login ? NodeServer::ENDED_IN_LOGIN : 0;
}

CallBackend::LineGoing until_node_stopped() {
    // The stop is seen when the call polls, not in the signal handler; reason is written only when
    // the answer is false.
    return [](SessionHost&, std::string& reason) {
        if (!node_stop_requested()) return true;
        reason = call_text::SHUTTING_DOWN;
        return false;
    };
}

void served_call_options(NodeServer::Caller& caller, CallOptions& options) {
    options.keep_going = until_node_stopped();
    options.login_over = caller.report_login_over;
    options.server_summarises_login_ends = true;
}
