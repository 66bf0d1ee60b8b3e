// `pelorand monitor`: every node on line in one live table, and the pages
// of the callers as they come.  The nodes are asked once a second, as
// `who` asks them: a node that comes, goes or changes shows within that
// second, and a page is a node's page count grown since the last look.
// On a terminal the table fills the screen and q or Ctrl-C leaves; to
// anything else each change is one plain line, for scripts.
#include "app/cmd_sysop.h"

#include <CLI/CLI.hpp>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <ctime>
#include <deque>
#include <thread>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "lines/console/console.h"
#include "system/system.h"
#include "term/ansi_codes.h"

namespace {

constexpr auto LOOK_EVERY = std::chrono::seconds(1);
// A node that does not answer within this is shown as the registry knows
// it, so that one stuck node does not hold the others' table back.
constexpr int MONITOR_ANSWER_WAIT_MS = 500;
// The newest pages under the table.
constexpr size_t PAGES_SHOWN = 5;
// The colours of the screen's rows, as PC attributes: the heading bright
// white, a node that paged bright yellow, a page bright red.
constexpr uint8_t HEADING_COLOUR = 0x0F;
constexpr uint8_t PAGED_COLOUR = 0x0E;
constexpr uint8_t PAGE_COLOUR = 0x0C;

// What the monitor knows of each node between its looks.
class NodeWatch {
public:
    struct Changes {
        std::vector<NodeStatus> came, changed, pages;
        std::vector<int> gone;
        bool any() const { return !came.empty() || !changed.empty() || !gone.empty(); }
    };

    // The nodes now, against the last look.  Nothing counts as a page on
    // the first look: those pages were made before the monitor started.
    explicit NodeWatch(bool front_ends) : front_ends_(front_ends) {}

    Changes look(const std::vector<NodeOnLine>& nodes) {
        Changes changes;
        std::map<int, Known> now;
        for (const NodeOnLine& n : nodes) {
            const NodeStatus& s = n.status;
            Known k{node_table_row(s, front_ends_), s.since, s.pages};
            auto before = known_.find(s.node);
            if (before == known_.end()) {
                changes.came.push_back(s);
            } else if (before->second.row != k.row) {
                changes.changed.push_back(s);
            }
            if (!n.answered) {
                // A node that does not answer tells nothing of its pages:
                // the count seen last stays.
                if (before != known_.end()) {
                    k.since = before->second.since;
                    k.pages = before->second.pages;
                }
            } else {
                // A new login on the node is a new call, counted from 0.
                int pages_before = 0;
                if (before != known_.end() && before->second.since == s.since) {
                    pages_before = before->second.pages;
                } else if (first_) {
                    pages_before = s.pages;
                }
                if (s.pages > pages_before) changes.pages.push_back(s);
            }
            now[s.node] = std::move(k);
        }
        for (const auto& [node, k] : known_) {
            if (now.count(node) == 0) changes.gone.push_back(node);
        }
        known_ = std::move(now);
        first_ = false;
        return changes;
    }

private:
    struct Known {
        std::string row;
        std::time_t since = 0;
        int pages = 0;
    };
    bool front_ends_;
    std::map<int, Known> known_;
    bool first_ = true;
};

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

// Without a terminal: a line per change, the node's row as `who` shows it.
int monitor_plain(System& system) {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    bool front_ends = !system.config.store_url.empty();
    NodeWatch watch(front_ends);
    std::cout << "heading  " << node_table_heading(front_ends) << std::endl;
    while (g_stop == 0) {
        NodeWatch::Changes c = watch.look(nodes_now(system, MONITOR_ANSWER_WAIT_MS));
        for (const NodeStatus& s : c.came) std::cout << "came     " << node_table_row(s, front_ends) << "\n";
        for (const NodeStatus& s : c.changed) std::cout << "changed  " << node_table_row(s, front_ends) << "\n";
        for (int node : c.gone) std::cout << "gone     " << node << "\n";
        for (const NodeStatus& s : c.pages) {
            std::cout << "page     " << local_time(std::time(nullptr), "%H:%M:%S") << "  "
                      << page_words(s) << "\n";
        }
        std::cout.flush();
        if (!std::cout) return 1;  // nobody reads any more
        auto until = std::chrono::steady_clock::now() + LOOK_EVERY;
        while (g_stop == 0 && std::chrono::steady_clock::now() < until) {
            // A signal ends the sleep at once.
            ::poll(nullptr, 0, 100);
        }
    }
    return 0;
}

// At most `columns` characters of UTF-8 text.
std::string clipped(const std::string& text, int columns) {
    int shown = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((uint8_t(text[i]) & 0xC0) != 0x80 && shown++ == columns) return text.substr(0, i);
    }
    return text;
}

// The screen's table fits 80 columns: no address or login time, and the
// last page in a column of its own.
std::string screen_row(const std::string& node, const std::string& line, const std::string& user,
                       const std::string& left, const std::string& paged,
                       const std::string& doing) {
    return padded(node, 4, true) + "  " + padded(line, 7) + "  " + padded(user, 28) + "  " +
           padded(left, 4, true) + "  " + padded(paged, 5) + "  " + doing;
}

std::string screen_row(const NodeStatus& n) {
    std::string user = n.user.empty() ? std::string("(logging in)") : n.user;
    if (n.hidden) user += " (hidden)";
    return screen_row(std::to_string(n.node), n.line.empty() ? "?" : n.line, user,
                      n.time_left < 0 ? "-" : std::to_string(n.time_left),
                      n.paged == 0 ? "" : local_time(n.paged, "%H:%M"), n.activity);
}

// The whole screen: a title, the table, the newest pages.
std::string draw(const std::string& system_name, const std::vector<NodeOnLine>& nodes,
                 const std::deque<std::string>& pages, int columns, size_t selected) {
    const std::string normal = ansi_sgr({SGR_RESET});
    // The title in the terminal's own colours swapped, across the width.
    std::string out(ansi_clear_screen());
    out += ansi_sgr({SGR_RESET, SGR_REVERSE});
    out += clipped(" " + system_name + " - nodes on line   (q leaves, Enter chats)", columns);
    out += ansi_erase_eol();
    out += normal + "\r\n\r\n";
    if (nodes.empty()) {
        out += "Nobody is on line.\r\n";
    } else {
        out += ansi_full_sgr(HEADING_COLOUR) +
               clipped(screen_row("Node", "Line", "User", "Left", "Paged", "Doing"), columns) +
               normal + "\r\n";
        for (size_t i = 0; i < nodes.size(); ++i) {
            const NodeOnLine& n = nodes[i];
            bool paged = n.status.paged != 0;
            // The row Enter chats with, in reverse once Up or Down chose it
            // (Enter alone chats with the first).
            std::string mark = i == selected ? ansi_sgr({SGR_REVERSE}) : "";
            out += (paged ? ansi_full_sgr(PAGED_COLOUR) : "") + mark +
                   clipped(screen_row(n.status), columns) + (paged || !mark.empty() ? normal : "") +
                   "\r\n";
        }
    }
    if (!pages.empty()) {
        out += "\r\n";
        for (const std::string& page : pages) {
            out += ansi_full_sgr(PAGE_COLOUR) + clipped(page, columns) + normal + "\r\n";
        }
    }
    return out;
}

// The table until q (nothing) or Enter on a node's row (that node).
std::optional<int> monitor_terminal(System& system) {
    Console console;
    NodeWatch watch(false);
    std::deque<std::string> pages;
    std::string shown;
    std::string name(system.config_record.system_name().view());
    auto next_look = std::chrono::steady_clock::now();
    std::vector<NodeOnLine> nodes;
    uint32_t window_reports = console.window().reports;
    size_t selected = 0;
    bool moved = false;
    std::optional<int> chosen;
    for (;;) {
        if (Console::stop_signal() != 0) break;
        std::string keys;
        if (!console.read_available(keys)) break;
        if (keys.find_first_of("qQ\x03") != std::string::npos) break;
        if (keys.find("\x1b[A") != std::string::npos) {
            moved = true;
            if (selected > 0) --selected;
        }
        if (keys.find("\x1b[B") != std::string::npos) {
            moved = true;
            if (selected + 1 < nodes.size()) ++selected;
        }
        if (keys.find('\r') != std::string::npos && selected < nodes.size()) {
            chosen = nodes[selected].status.node;
            break;
        }
        bool redraw = false;
        WindowSize window = console.window();
        if (window.reports != window_reports) {
            window_reports = window.reports;
            redraw = true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= next_look) {
            next_look = now + LOOK_EVERY;
            nodes = nodes_now(system, MONITOR_ANSWER_WAIT_MS);
            NodeWatch::Changes c = watch.look(nodes);
            for (const NodeStatus& s : c.pages) {
                pages.push_front(local_time(std::time(nullptr), "%H:%M:%S") + "  " + page_words(s));
                if (pages.size() > PAGES_SHOWN) pages.pop_back();
            }
            if (!c.pages.empty()) console.send("\a");
        }
        if (selected >= nodes.size() && !nodes.empty()) selected = nodes.size() - 1;
        std::string screen =
            draw(name, nodes, pages, window.cols > 0 ? window.cols : 80,
                 moved ? selected : nodes.size());
        if (redraw || screen != shown) {
            console.send(screen);
            shown = std::move(screen);
        }
        console.wait(std::chrono::milliseconds(100), {});
    }
    console.restore();
    return chosen;
}

}  // namespace

void register_monitor_command(CLI::App& app, GlobalOptions& global) {
    auto plain = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand(
        "monitor",
        "a live table of the nodes on line, refreshed as they change, and the callers' pages "
        "(q or Ctrl-C leaves)");
    cmd->add_flag("--plain", *plain,
                  "a line per change instead of the table (came, changed, gone, page), as when "
                  "standard output is not a terminal");
    cmd->footer(
        "The nodes are asked once a second. On a terminal the table fills the screen, a page "
        "rings the bell and is shown under it, Up and Down choose a row and Enter opens a chat "
        "with its caller (Esc ends the chat, Ctrl-] q comes back to the table), and q or "
        "Ctrl-C gives the terminal back. "
        "Otherwise, or with --plain, the first line is \"heading\" and the table's heading, and "
        "each change is one line: \"came\" or \"changed\" and the node's row as `who` shows it, \"gone\" and the node, \"page\", the time and who pages; "
        "SIGINT or SIGTERM ends it with status 0.");
    cmd->callback([&global, plain] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            if (*plain || !isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
                return monitor_plain(system);
            }
            // Enter chats with the row's node; Ctrl-] q there comes back.
            while (std::optional<int> node = monitor_terminal(system)) {
                try {
                    node_served_here(system, *node);
                    spy_node(system.dir, *node, /*chat=*/true);
                } catch (const std::exception& e) {
                    std::cerr << "pelorand: " << e.what() << "\n";
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                }
            }
            return 0;
        });
    });
}
