// `pelorand who [--json]`, `time NODE +N|-N`, `kick NODE [--message TEXT]`
// and `send NODE TEXT`: each node answers on its own socket
// (session/sysop_requests.h); the registry says which nodes are held.
// The nodes' table is shared with `monitor`.
#include "app/cmd_sysop.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/json_line.h"
#include "host/cp437.h"
#include "sysop/node_status.h"
#include "sysop/sysop_requests.h"
#include "system/node_registry.h"
#include "system/node_socket.h"
#include "system/login_connections.h"
#include "system/system.h"
#include "system/user_fields.h"

// Goes through the registry's entries one after another, so silent nodes add up: three of them at
// the default 3000 ms hold the caller for up to nine seconds. Each entry gives exactly one
// element, in the registry's order, whether or not the node answered.
std::vector<NodeOnLine> nodes_now(System& system, int timeout_ms) {
    std::vector<NodeOnLine> nodes;
    for (const NodeRegistry::Entry& entry : system.nodes->on_line()) {
        // Another front end's node answers on that machine's socket only.
        bool here = entry.front_end == system.nodes->front_end();
        std::optional<std::string> answer;
        // For a node of another front end the answer stays empty, and what the registry knows is
        // used instead.
        if (here) answer = ask_node(system.dir, entry.node, status_request(), timeout_ms);
        std::optional<NodeStatus> status;
        // An answer that cannot be decoded leaves `status` empty as well, so it is treated like no
        // answer at all.
        if (answer) status = decode_node_status(*answer);
        NodeOnLine node;
        node.answered = status.has_value();
        if (status) {
            node.status = *status;
        } else {
            // What the registry has: the number and the CP437 name, turned into UTF-8. The
            // activity is read through system.dir, so it is filled in for nodes of this front end
            // and keeps NodeStatus's default for others.
            node.status.node = entry.node;
            node.status.user = cp437_to_utf8(entry.user);
            if (here) node.status.activity = node_activity(system.dir, entry.node);
        }
        // Set last and from the registry, for both cases, so that a node's own answer does not
        // decide which front end it is listed under.
        node.status.front_end = entry.front_end;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// `format` must give at most 63 characters, the buffer less its closing zero: strftime leaves the
// text unusable when it does not fit. The format in iso_time gives 24. localtime_r fills a `tm` of
// this call's own, so no static buffer is shared between threads.
std::string local_time(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::string padded(const std::string& text, size_t width, bool right) {
    size_t shown = 0;
    // A UTF-8 byte of the form 10xxxxxx continues a character and is not counted: "Zoë" is four
    // bytes but three characters, so a width of 5 adds two blanks. Other bytes each start a
    // character.
    for (char c : text) shown += (uint8_t(c) & 0xC0) != 0x80;
    if (shown >= width) return text;
    std::string fill(width - shown, ' ');
    return right ? fill + text : text + fill;
}

namespace {

std::string table_line(const std::string& node, const std::string& line, const std::string& peer,
                       const std::string& user, const std::string& since,
                       const std::string& left, const std::string& doing) {
    return padded(node, 4, true) + "  " + padded(line, 7) + "  " + padded(peer, 20) + "  " +
           padded(user, 30) + "  " + padded(since, 5) + "  " + padded(left, 4, true) + "  " + doing;
}

}  // namespace

std::string node_table_heading(bool front_ends) {
    return (front_ends ? padded("Front end", 12) + "  " : std::string()) +
           table_line("Node", "Line", "From", "User", "Since", "Left", "Doing");
}

// The marks are appended to the name, so both can show: "Ann" hidden and paged becomes "Ann
// (hidden) (paged 14:05)", 26 of the column's 30 characters. A longer one is kept whole and pushes
// the rest of its row to the right.
std::string node_table_row(const NodeStatus& n, bool front_ends) {
    std::string user = n.user.empty() ? std::string("(logging in)") : n.user;
    if (n.hidden) user += " (hidden)";
    if (n.paged != 0) user += " (paged " + local_time(n.paged, "%H:%M") + ")";
    std::string since = n.since == 0 ? "-" : local_time(n.since, "%H:%M");
    std::string left = n.time_left < 0 ? "-" : std::to_string(n.time_left);
    return (front_ends ? padded(n.front_end, 12) + "  " : std::string()) +
           table_line(std::to_string(n.node), n.line.empty() ? "?" : n.line, n.peer, user, since,
                      left, n.activity);
}

std::string page_words(const NodeStatus& n) {
    return "Node " + std::to_string(n.node) + ": " + (n.user.empty() ? "?" : n.user) +
           " pages the sysop";
}

namespace {

// ISO 8601 with the offset as +HH:MM.
std::string iso_time(std::time_t t) {
    std::string text = local_time(t, "%Y-%m-%dT%H:%M:%S%z");
    // strftime's %z gives the offset without a colon; one goes in before the last two characters,
    // so "+0200" ends as "+02:00".
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

nlohmann::ordered_json json_time(std::time_t t) {
    return t == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(iso_time(t));
}

nlohmann::ordered_json json_text(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

}  // namespace

std::string who_json(const std::vector<NodeOnLine>& nodes) {
    std::string out = "[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeStatus& n = nodes[i].status;
        nlohmann::ordered_json node;
        node["node"] = n.node;
        node["line"] = json_text(n.line);
        node["peer"] = json_text(n.peer);
        node["user"] = json_text(n.user);
        node["hidden"] = n.hidden;
        node["since"] = json_time(n.since);
        node["time_left"] =
            n.time_left < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(n.time_left);
        // Activity and front end are not passed through json_text: when empty they stay "" rather
        // than null.
        node["activity"] = n.activity;
        node["front_end"] = n.front_end;
        node["pages"] = n.pages;
        node["paged"] = json_time(n.paged);
        // A node a line, for a reader that takes the output line by line.
        out += (i == 0 ? "\n  " : ",\n  ") + json_line(node);
    }
    // The closing bracket takes a line of its own unless the array is empty, when the whole output
    // is "[]".
    return out + (nodes.empty() ? "]\n" : "\n]\n");
}

namespace {

void print_table(const std::vector<NodeOnLine>& nodes, bool front_ends) {
    if (nodes.empty()) {
        std::cout << "Nobody is on line.\n";
        return;
    }
    std::cout << node_table_heading(front_ends) << "\n";
    for (const NodeOnLine& n : nodes) std::cout << node_table_row(n.status, front_ends) << "\n";
    std::cout.flush();
}

// The connections still in their login with no node, as the server of
// this front end lists them; a list that no running server keeps is old.
void print_logins(System& system) {
    // A hold that is not null means that no server was there to have it, so the list is left over
    // and nothing is printed.
    if (system.nodes->hold_as_server() != nullptr) return;
    std::vector<ConnectionInLogin> logins =
        read_connections_in_login(connections_in_login_path(system.dir));
    if (logins.empty()) return;
    std::cout << "\nLogging in, no node yet:\n";
    std::printf("  %-7s %-40s %s\n", "line", "address", "since");
    for (const ConnectionInLogin& c : logins) {
        std::printf("  %-7s %-40s %s\n", c.line.c_str(), c.peer.c_str(),
                    local_time(c.since, "%H:%M:%S").c_str());
    }
    std::fflush(stdout);
}

// One request to a held node; its answer, or an exception saying why not.
std::string ask(System& system, int node, const std::string& request) {
    // Checked first for the clearer message: a node with nobody on it, or one of another front
    // end, is told apart from a held node that stays silent.
    node_served_here(system, node);
    std::optional<std::string> answer = ask_node(system.dir, node, request);
    if (!answer) throw std::runtime_error("node " + std::to_string(node) + " does not answer");
    // A refusal comes back as text starting with "error "; those six characters are cut off, so
    // "error busy" from node 3 is thrown as "node 3: busy".
    if (answer->rfind("error ", 0) == 0) {
        throw std::runtime_error("node " + std::to_string(node) + ": " + answer->substr(6));
    }
    return *answer;
}

template <typename Body>
void on_system(CLI::App* cmd, GlobalOptions& global, Body body) {
    // The callback runs after the registration has returned, so `body` is copied into it, while
    // `global` is held by reference and must outlive the parse.
    cmd->callback([&global, body] {
        global.exit_code =
            with_system(global, StoreCheck::Quick, [&](System& system) { return body(system); });
    });
}

}  // namespace

NodeRegistry::Entry node_served_here(System& system, int node) {
    for (const NodeRegistry::Entry& entry : system.nodes->on_line()) {
        if (entry.node != node) continue;
        if (entry.front_end != system.nodes->front_end()) {
            throw std::runtime_error("node " + std::to_string(node) +
                                     " is served by the front end \"" + entry.front_end +
                                     "\"; run the command there");
        }
        return entry;
    }
    throw std::runtime_error("nobody is on node " + std::to_string(node));
}

void register_sysop_commands(CLI::App& app, GlobalOptions& global) {
    CLI::App* who = app.add_subcommand(
        "who", "list every node on line and what it is doing, and the connections still "
               "logging in without a node");
    // CLI11 writes the flag into this value as it parses and the callback reads it later; the
    // callback's copy of the pointer keeps it alive after this function returns. The argument
    // blocks below are held the same way.
    auto json = std::make_shared<bool>(false);
    who->add_flag("--json", *json, "as JSON, one object per node");
    on_system(who, global, [json](System& system) {
        std::vector<NodeOnLine> nodes = nodes_now(system);
        if (*json) {
            std::cout << who_json(nodes);
        } else {
            print_table(nodes, !system.config.store_url.empty());
            print_logins(system);
        }
        return 0;
    });

    struct TimeArgs {
        int node = 0;
        std::string minutes;
    };
    auto time_args = std::make_shared<TimeArgs>();
    CLI::App* time = app.add_subcommand("time", "give or take minutes of the call on a node");
    time->add_option("NODE", time_args->node, "the node")->required();
    time->add_option("MINUTES", time_args->minutes, "+N more or -N fewer minutes")->required();
    // "-5" is the minutes, not an option.
    time->prefix_command(false);
    time->allow_extras(false);
    on_system(time, global, [time_args](System& system) {
        std::optional<int> minutes = parse_minutes(time_args->minutes);
        if (!minutes) throw std::runtime_error("not a number of minutes: " + time_args->minutes);
        std::string answer = ask(system, time_args->node, time_request(*minutes));
        std::optional<int> left = minutes_in_answer(answer);
        // An answer without a readable number is still a success, shown as "?"; a refusal has
        // already been thrown by `ask`.
        std::cout << "Node " << time_args->node << ": "
                  << (left ? std::to_string(*left) : std::string("?")) << " min left today\n";
        return 0;
    });

    struct KickArgs {
        int node = 0;
        std::string message;
    };
    auto kick_args = std::make_shared<KickArgs>();
    CLI::App* kick = app.add_subcommand("kick", "end the call on a node, its record saved");
    kick->add_option("NODE", kick_args->node, "the node")->required();
    kick->add_option("--message", kick_args->message, "the caller's last line");
    on_system(kick, global, [kick_args](System& system) {
        // The answer's text is not needed: `ask` throws on silence or refusal, so the line below
        // is printed only after the node has answered without an error.
        ask(system, kick_args->node, kick_request(kick_args->message));
        std::cout << "Node " << kick_args->node << ": the call ends\n";
        return 0;
    });

    struct SendArgs {
        int node = 0;
        std::string text;
    };
    auto send_args = std::make_shared<SendArgs>();
    CLI::App* send = app.add_subcommand("send", "show a one-line message at the caller's next menu");
    send->add_option("NODE", send_args->node, "the node")->required();
    send->add_option("TEXT", send_args->text, "the message")->required();
    on_system(send, global, [send_args](System& system) {
        ask(system, send_args->node, send_request(send_args->text));
        std::cout << "Node " << send_args->node << ": message queued\n";
        return 0;
    });
}
