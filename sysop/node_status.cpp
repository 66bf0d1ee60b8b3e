/*
 * Carries a node's status as one line of tab-separated fields and reads it back, and fetches the
 * node's activity text from its file. The encoder sends each value through single_line(), which is
 * why the decoder can split at tabs without any escaping. Fields are matched by key, so their
 * order is free and an absent one keeps the struct's default; only the node number is required.
 */
#include "sysop/node_status.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

// Tabs and line ends would split a field: nothing a field holds needs them.
std::string single_line(std::string_view text) {
    // Replaced byte for byte, so the length stays. UTF-8 text survives, since the bytes of its
    // longer sequences are all above 127.
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

std::string encode_node_status(const NodeStatus& s) {
    std::string line = "status";
    auto add = [&](const char* key, const std::string& value) {
        line += '\t';
        line += key;
        line += '=';
        line += single_line(value);
    };
    add("node", std::to_string(s.node));
    add("line", s.line);
    add("peer", s.peer);
    add("user", s.user);
    add("hidden", s.hidden ? "1" : "0");
    add("since", std::to_string(static_cast<long long>(s.since)));
    add("left", std::to_string(s.time_left));
    add("activity", s.activity);
    add("pages", std::to_string(s.pages));
    add("paged", std::to_string(static_cast<long long>(s.paged)));
    return line;
}

std::optional<NodeStatus> decode_node_status(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        // An empty line still gives one empty part, refused below. Two tabs in a row give an empty
        // field, which has no '=' and fails the whole line.
        parts.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    if (parts.empty() || parts[0] != "status") return std::nullopt;
    NodeStatus s;
    bool has_node = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        // Only the first '=' divides: "line=a=b" is the key line with the value a=b.
        size_t eq = parts[i].find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = parts[i].substr(0, eq);
        std::string value(parts[i].substr(eq + 1));
        if (key == "node") {
            // atoi gives 0 for text without a number, so "node=x" counts as no node and the line
            // is refused at the end.
            s.node = std::atoi(value.c_str());
            has_node = s.node > 0;
        } else if (key == "line") {
            s.line = value;
        } else if (key == "peer") {
            s.peer = value;
        } else if (key == "user") {
            s.user = value;
        } else if (key == "hidden") {
            s.hidden = value == "1";
        } else if (key == "since") {
            s.since = std::time_t(std::atoll(value.c_str()));
        } else if (key == "left") {
            s.time_left = std::atoi(value.c_str());
        } else if (key == "activity") {
            s.activity = value;
        } else if (key == "pages") {
            s.pages = std::atoi(value.c_str());
        } else if (key == "paged") {
            s.paged = std::time_t(std::atoll(value.c_str()));
        }
        // Fields a newer node adds are passed over.
    }
    if (!has_node) return std::nullopt;
    return s;
}

std::string node_activity(const std::string& system_dir, int node) {
    // Node 3 reads USERDOES.3. A file that cannot be opened yields no characters, and the result
    // is empty.
    std::ifstream in(system_dir + "/USERDOES." + std::to_string(node), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Line ends at the tail are already gone, so a feed found here has text after it. "A\nB"
    // becomes "A - B"; any later feeds turn into blanks below.
    size_t lf = text.find('\n');
    if (lf != std::string::npos) text = text.substr(0, lf) + " - " + text.substr(lf + 1);
    for (char& c : text) {
        // The cast matters where char is signed: bytes above 127 would be negative there and be
        // blanked as control characters.
        if (uint8_t(c) < 32) c = ' ';
    }
    return text;
}
