#include "app/board_idle.h"

#include <stdexcept>
#include <vector>

#include "system/system.h"

std::unique_ptr<ServerHold> hold_idle_board(const std::string& dir, const SystemConfig& config,
                                            const std::string& doing) {
    std::unique_ptr<NodeRegistry> nodes = open_node_registry(dir, config);
    // The registry's answer rather than the nodes on line alone: a server
    // with nobody on line takes the next caller's changes into the store.
    std::unique_ptr<ServerHold> hold = nodes->hold_whole_board();
    if (!hold) {
        throw std::runtime_error("a server holds the board (`pelorand serve` runs); stop it "
                                 "before " + doing);
    }
    if (std::vector<NodeRegistry::Entry> on_line = nodes->on_line(); !on_line.empty()) {
        throw std::runtime_error(std::to_string(on_line.size()) + " node(s) on line (node " +
                                 std::to_string(on_line.front().node) + " first); end those "
                                 "calls before " + doing);
    }
    return hold;
}
