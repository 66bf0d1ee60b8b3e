// What a node tells the sysop's tools about its call, and how it travels
// on the node's socket: one line of key=value fields separated by tabs.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

struct NodeStatus {
    int node = 0;
    std::string line;      // console, telnet, SSH, web
    std::string peer;      // the caller's address
    std::string user;      // UTF-8; empty before the login
    bool hidden = false;   // the user's Hidden switch
    std::time_t since = 0; // the login; 0 before it
    int time_left = -1;    // minutes left today; -1: no limit or not logged in
    std::string activity;  // the node's activity text, both lines on one
    // The front end serving the node, from the registry (never on the
    // node's socket: a node knows its own).
    std::string front_end;
    int pages = 0;         // how often the caller paged the sysop this call
    std::time_t paged = 0; // the last page; 0 while none
};

// The text with tabs and line ends as blanks: one field of one line.
std::string single_line(std::string_view text);

// The status as one line, without a line end.
std::string encode_node_status(const NodeStatus& status);
// Back from encode_node_status's line; none when it is not one.
std::optional<NodeStatus> decode_node_status(std::string_view line);

// The node's activity file in the system directory, both lines on one,
// control characters as blanks.
std::string node_activity(const std::string& system_dir, int node);
