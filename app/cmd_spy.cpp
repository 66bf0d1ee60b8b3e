// `pelorand spy NODE`: the node's screen on this terminal, live, and this
// keyboard as the node's local one.  Ctrl-] starts a command of the spy's
// own: q leaves (the call goes on), + and - are Ctrl-PgUp and Ctrl-PgDn
// for terminals that cannot send those.  On a terminal taller than the
// form, the row below it tells the node, the caller and the time left.
// A page from the caller rings the node's bell (the one BEL in its
// stream, which never holds a control of the screen's): the row says who
// pages, or the window's title does on a terminal without that row.
#include "app/cmd_sysop.h"

#include <CLI/CLI.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/commands.h"
#include "lines/console/console.h"
#include "sysop/node_spy.h"
#include "sysop/node_status.h"
#include "sysop/sysop_requests.h"
#include "system/node_socket.h"
#include "system/system.h"
#include "term/ansi_codes.h"

namespace {

constexpr char SPY_COMMAND = 0x1d;  // Ctrl-]
// What Ctrl-] + and Ctrl-] - stand for: the keys as xterm sends them.
constexpr const char* CTRL_PGUP = "\x1b[5;5~";
constexpr const char* CTRL_PGDN = "\x1b[6;5~";
constexpr int FORM_ROWS = 25;
constexpr auto STATUS_EVERY = std::chrono::seconds(2);
// How long the row tells of a page before it goes back to the status.
constexpr auto PAGE_SHOWN_FOR = std::chrono::seconds(30);

std::string status_line(int node, const std::optional<NodeStatus>& status) {
    std::string text = " Node " + std::to_string(node);
    if (status) {
        text += "  " + (status->user.empty() ? std::string("(logging in)") : status->user);
        if (status->time_left >= 0) text += "  " + std::to_string(status->time_left) + " min left";
        if (status->paged != 0) text += "  paged " + local_time(status->paged, "%H:%M");
    }
    return text + "  Ctrl-] q leaves";
}

std::optional<NodeStatus> ask_status(const std::string& dir, int node) {
    std::optional<std::string> line = ask_node(dir, node, status_request(), 500);
    if (!line) return std::nullopt;
    return decode_node_status(*line);
}

// `chat`: the chat asked for at once, as Ctrl-] c asks for it.
int spy(const std::string& dir, int node, bool chat = false) {
    UniqueFd fd = connect_node(dir, node);
    if (!fd) throw std::runtime_error("nobody is on node " + std::to_string(node));
    std::optional<WindowSize> size = terminal_size(STDOUT_FILENO);
    int cols = size ? size->cols : 80;
    int rows = size ? size->rows : FORM_ROWS;
    bool status_row = rows > FORM_ROWS;
    Charset charset = charset_from_locale();
    std::string request = "spy " + std::to_string(cols) + " " +
                          std::to_string(status_row ? FORM_ROWS : rows) + " " +
                          (charset == Charset::Utf8 ? "utf-8" : "cp437") + "\n";
    if (!write_socket_all(fd.get(), request, 3000)) {
        throw std::runtime_error("node " + std::to_string(node) + " does not answer");
    }
    std::optional<std::string> answer = read_socket_line(fd.get(), 3000);
    if (!answer || *answer != "ok") {
        throw std::runtime_error("node " + std::to_string(node) + " refused: " +
                                 answer.value_or("no answer"));
    }
    if (chat && !write_socket_all(fd.get(), std::string(NodeSpy::CHAT_REQUEST), 1000)) {
        throw std::runtime_error("node " + std::to_string(node) + " does not answer");
    }
    Console console;
    bool command = false;
    bool call_over = false;
    auto last_status = std::chrono::steady_clock::now() - STATUS_EVERY;
    std::string shown_status;
    std::string page_line;
    auto paged_at = std::chrono::steady_clock::time_point();
    for (;;) {
        if (Console::stop_signal() != 0) break;
        std::string keys;
        if (!console.read_available(keys)) break;
        std::string to_node;
        bool leave = false;
        for (char c : keys) {
            if (command) {
                command = false;
                if (c == 'q' || c == 'Q') {
                    leave = true;
                    break;
                }
                if (c == 'c' || c == 'C') {
                    to_node += NodeSpy::CHAT_REQUEST;
                } else if (c == '+') {
                    to_node += CTRL_PGUP;
                } else if (c == '-') {
                    to_node += CTRL_PGDN;
                } else {
                    to_node += c;
                }
            } else if (c == SPY_COMMAND) {
                command = true;
            } else {
                to_node += c;
            }
        }
        if (leave) break;
        if (!to_node.empty() && !write_socket_all(fd.get(), to_node, 1000)) {
            call_over = true;
            break;
        }
        char buffer[16384];
        bool painted = false;
        bool paged = false;
        for (;;) {
            ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                std::string_view bytes(buffer, size_t(n));
                console.send(bytes);
                painted = true;
                paged |= bytes.find('\a') != std::string_view::npos;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                call_over = true;
            }
            break;
        }
        if (call_over) break;
        auto now = std::chrono::steady_clock::now();
        if (paged) {
            std::optional<NodeStatus> status = ask_status(dir, node);
            NodeStatus who = status.value_or(NodeStatus{});
            who.node = node;
            std::string words =
                page_words(who) + " (" + local_time(std::time(nullptr), "%H:%M:%S") + ")";
            page_line = " " + words + "  Ctrl-] q leaves";
            paged_at = now;
            if (!status_row) console.send(ansi_window_title(words));
            last_status = now - STATUS_EVERY;
        }
        if (status_row && (painted || now - last_status >= STATUS_EVERY)) {
            if (now - last_status >= STATUS_EVERY) {
                shown_status = status_line(node, ask_status(dir, node));
                last_status = now;
            }
            bool paging = !page_line.empty() && now - paged_at < PAGE_SHOWN_FOR;
            // Saved and restored around it, so the node's own stream goes
            // on where it was.
            std::string row(ansi_save_cursor());
            row += ansi_position(0, FORM_ROWS);
            row += paging ? ansi_sgr({SGR_RESET, SGR_BOLD, SGR_REVERSE})
                          : ansi_sgr({SGR_RESET, SGR_REVERSE});
            row += paging ? page_line : shown_status;
            row += ansi_erase_eol();
            row += ansi_sgr({SGR_RESET});
            row += ansi_restore_cursor();
            console.send(row);
        }
        console.wait(std::chrono::milliseconds(20), {});
    }
    console.restore();
    if (call_over) std::cout << "Node " << node << ": the call has ended.\n";
    return 0;
}

}  // namespace

int spy_node(const std::string& dir, int node, bool chat) { return spy(dir, node, chat); }

void register_chat_command(CLI::App& app, GlobalOptions& global) {
    auto node = std::make_shared<int>(0);
    CLI::App* cmd = app.add_subcommand(
        "chat", "chat with the caller on a node, the screen split in two (Esc ends it)");
    cmd->add_option("NODE", *node, "the node")->required();
    cmd->callback([&global, node] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            node_served_here(system, *node);
            return spy(system.dir, *node, /*chat=*/true);
        });
    });
}

void register_spy_command(CLI::App& app, GlobalOptions& global) {
    auto node = std::make_shared<int>(0);
    CLI::App* cmd = app.add_subcommand(
        "spy", "watch a node's screen live, this keyboard as its local one (Ctrl-] c chats, "
               "Ctrl-] q leaves)");
    cmd->add_option("NODE", *node, "the node")->required();
    cmd->callback([&global, node] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            node_served_here(system, *node);
            return spy(system.dir, *node);
        });
    });
}
