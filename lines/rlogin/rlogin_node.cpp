#include "lines/rlogin/rlogin_node.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "base/monotonic_clock.h"
#include "call/call_texts.h"
#include "call/door_call.h"
#include "host/cp437.h"
#include "lines/rlogin/rlogin_boards.h"
#include "lines/rlogin/rlogin_channel.h"
#include "lines/rlogin/rlogin_handshake.h"
#include "lines/server/node_start.h"
#include "session/terminal_probe.h"
#include "system/login_failures.h"
#include "system/system.h"
#include "system/system_log.h"
#include "system/text_words.h"
#include "term/terminal.h"

namespace {

constexpr int PROBE_TIMEOUT_MS = 2000;
// A door server sends its handshake at once; a connection that has not
// within this time is no door server's.
constexpr int HANDSHAKE_SECONDS = 10;

// What the client is told, before the connection closes, for each kind
// of refusal; the log has the reason.
constexpr const char* NOT_ALLOWED = "Not allowed.";
constexpr const char* BAD_HANDSHAKE = "Malformed RLogin handshake.";
constexpr const char* BAD_NAME = "The caller's name cannot be taken.";

// Reads the handshake from the raw socket; `problem` says why there is
// none (nothing within the time, the connection gone, the server
// stopping, or what is malformed).
bool read_handshake(int fd, RloginHandshakeReader& reader, std::string& problem) {
    auto deadline = monotonic_now() + std::chrono::seconds(HANDSHAKE_SECONDS);
    char buffer[512];
    while (reader.state() == RloginHandshakeReader::State::More) {
        if (node_stop_requested()) {
            problem = "the server is stopping";
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - monotonic_now());
        if (left.count() <= 0) {
            problem = "no handshake within " + std::to_string(HANDSHAKE_SECONDS) + " seconds";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count() > 200 ? 200 : left.count()));
        if (r <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            problem = "the connection ended in the handshake";
            return false;
        }
        reader.take(std::string_view(buffer, size_t(n)));
    }
    if (reader.state() == RloginHandshakeReader::State::Malformed) {
        problem = "malformed handshake: " + reader.problem();
        return false;
    }
    return true;
}

// Ends the connection so that the client gets every byte sent: our side
// closed first, then what the client still sends read and dropped until it
// closes too (a moment at most), since closing a socket with unread input
// resets the connection, and a reset client may drop what it has not
// shown yet.
void hang_up(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto deadline = monotonic_now() + std::chrono::seconds(2);
    char buffer[512];
    while (monotonic_now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

}  // namespace

NodeServer::Admit rlogin_admission(const SystemConfig& config) {
    return [boards = config.rlogin_boards](const std::string& host) {
        return admit_board_address(boards, host);
    };
}

int run_rlogin_node(NodeServer::Caller& caller, const std::string& system_dir) {
    install_node_stop_handler();
    // Nothing is answered before the handshake: the socket is read raw
    // until then, and the channel takes it over with what followed.
    System system;
    int status = 0;
    UniqueFd early_fd(caller.fd);
    auto refuse_raw = [&](std::string_view reason) {
        std::string text = rlogin_refusal(reason);
        ssize_t ignored = ::send(early_fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
        (void)ignored;
    };
    if (!open_node_system(caller, system_dir, system, status,
                          [&](NodeRefusal) { refuse_raw(call_text::SYSTEM_ERROR); })) {
        return status;
    }
    constexpr int node_less = SystemLog::NO_NODE;
    std::string peer = peer_host(caller.peer);
    auto refused = [&](const std::string& why, std::string_view told) {
        system.log->write(node_less, "RLogin refused from " + peer + ": " + why);
        refuse_raw(told);
        hang_up(early_fd.get());
        return 0;
    };

    RloginHandshakeReader reader;
    std::string problem;
    if (!read_handshake(early_fd.get(), reader, problem)) return refused(problem, BAD_HANDSHAKE);
    const RloginHandshake& handshake = reader.handshake();

    // A wrong secret is a failed login of the address: past the limit its
    // secrets are not even compared.
    std::time_t tried_at = std::time(nullptr);
    if (!system.failures->begin_try(peer, tried_at)) {
        return refused("too many failed logins", call_text::TOO_MANY_FAILURES);
    }
    bool listed = false;
    const RloginBoardRow* board =
        find_board(system.config.rlogin_boards, peer, handshake.client_user, listed);
    if (!listed) {
        // Not a guess at a secret: the address is not a board's at all
        // (the list changed since the server started).
        system.failures->forgive(peer, tried_at);
        return refused("no RLogin board's address", NOT_ALLOWED);
    }
    if (board == nullptr) {
        // The boards of the address, for the sysop who looks for the one
        // whose host was given the wrong secret.
        std::string boards = admit_board_address(system.config.rlogin_boards, peer).group;
        return refused("wrong secret for " + boards, NOT_ALLOWED);
    }
    system.failures->forgive(peer, tried_at);

    std::string name = trim_blanks(handshake.server_user);
    if (std::string why = rlogin_name_problem(name); !why.empty()) {
        return refused(why + " (board " + board->name + ")", BAD_NAME);
    }
    std::string name_utf8 = cp437_to_utf8(name);
    if (caller.report_login_over) caller.report_login_over();

    RloginChannel line(early_fd.release(), reader.rest());
    line.accept();
    // The terminal type is the board's word for its caller's terminal,
    // logged for the sysop; the probe decides what the caller gets.
    system.log->write(node_less, "RLogin caller " + name_utf8 + " of board " + board->name +
                                     " from " + peer + ", terminal " +
                                     cp437_to_utf8(handshake.terminal) +
                                     (handshake.speed.empty()
                                          ? std::string()
                                          : " at " + cp437_to_utf8(handshake.speed)));
    ProbeResult probe =
        probe_terminal(line, CharsetSetting{}, PROBE_TIMEOUT_MS, node_stop_requested);
    std::unique_ptr<NodeClaim> claim = take_node(caller, system_dir, system, status, told_on(line));
    if (!claim) {
        hang_up(line.fd());
        return status;
    }
    // The board let the caller in: no login of ours, the door profile of
    // (board, name) straight into the editor, and the line closed after it.
    DoorCaller door;
    door.board = board->name;
    door.name = name;
    door.alias = name;
    DoorCallOptions options;
    options.line_name = "rlogin";
    options.peer = peer;
    options.ansi = probe.terminal.ansi;
    options.typeahead = std::move(probe.typeahead);
    options.keep_going = until_node_stopped();
    options.sent_before = line.data_bytes_sent();
    options.baud = system.config.baud;
    Terminal terminal(probe.terminal.charset, /*console=*/false);
    DoorCallResult result = run_door_call(system, line, terminal, door, options, std::move(claim));
    if (result.outcome == DoorCallResult::Outcome::Refused) {
        system.log->write(result.node, "RLogin caller " + name_utf8 + " of board " + board->name +
                                           " not served: " + result.error);
    }
    hang_up(line.fd());
    return 0;
}
