/*
 * Accepts connections on several listening sockets and forks a process for each, or leaves a
 * listener to a worker process that accepts by itself. One poll loop in run() drives it all:
 * signals wake it through one pipe, nodes and workers' nodes report through another, and the maps
 * of nodes, logins and groups are changed from that loop alone. A node is entered when it is
 * forked or reports its birth, updated by read_reports() and removed by reap(), which also gives
 * back the places it held under the caps. A forked child must pass through leave_server_loop()
 * before it runs its own main function, so that it shares neither listeners nor signal pipe with
 * the server. Once a stop signal ends the loop, the listeners are closed first and the nodes
 * stopped after.
 */
#include "lines/server/node_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstring>
#include <vector>

#include "base/monotonic_clock.h"
#include "system/login_connections.h"
#include "system/login_failures.h"
#include "system/system_log.h"

// ---------------------------------------------------------------- address

bool parse_listen_address(std::string_view text, std::string& host, uint16_t& port) {
    // Takes "[::1]:513", "localhost:513" or a bare "513", which means 127.0.0.1. The outputs count
    // only when the result is true: host may have been written before a later check fails.
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            host = "127.0.0.1";
            port_text = text;
        } else {
            host = std::string(text.substr(0, colon));
            port_text = text.substr(colon + 1);
            if (host.find(':') != std::string::npos) return false;  // a v6 address needs []
        }
    }
    // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before it
    // is compared with 65535. ":513" fails here for its empty host. Port 0 passes, and the system
    // then picks a free port, which bound_address() can tell.
    if (host.empty() || port_text.empty() || port_text.size() > 5) return false;
    unsigned value = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return false;
    port = uint16_t(value);
    return true;
}

namespace {

std::string address_text(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

// Signals reach the server's loop through a pipe, so that poll wakes for
// them and nothing is done inside a handler.  The server owns the pipe;
// the handler only writes to the end it is shown here.
volatile sig_atomic_t signal_write_fd = -1;
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t hangup_signal = 0;

// Only flags and write() are used here, as both are allowed in a signal handler. The flags carry
// the meaning and the byte merely wakes poll, so a byte lost to a full pipe does no harm: the pipe
// is readable anyway.
void on_server_signal(int signo) {
    int saved = errno;
    if (signo == SIGTERM || signo == SIGINT) stop_signal = 1;
    if (signo == SIGHUP) hangup_signal = 1;
    if (signal_write_fd >= 0) {
        char c = char(signo);
        ssize_t ignored = write(signal_write_fd, &c, 1);
        (void)ignored;
    }
    // write() may have changed errno between a failed call of the interrupted code and its look at
    // errno.
    errno = saved;
}

void set_handler(int signo, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}

// Set in the node's own process; the node's loops learn of it by calling node_stop_requested().
volatile sig_atomic_t node_stop = 0;
void on_node_signal(int) { node_stop = 1; }
void on_node_hangup(int) { SystemLog::request_reopen(); }

}  // namespace

bool node_stop_requested() { return node_stop != 0; }

void install_node_stop_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_node_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // let a blocking wait return at once
    sigaction(SIGTERM, &sa, nullptr);
    // A node has no terminal to lose: SIGHUP comes from the server after
    // the log was rotated.
    sa.sa_handler = on_node_hangup;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

// ----------------------------------------------------------------- server

namespace {
// One report of a node process through the shared pipe: small enough to be
// written in one piece by every node at once.
struct NodeReport {
    // Born: a worker's node says who it serves (`listener`, `peer`) before
    // anything else, so the server knows it before it could end.
    enum Kind : int32_t { Node, LoginOver, Born };
    // The sender, and the key under which the server looks the node up in nodes_.
    pid_t pid;
    int32_t kind;
    // For the kind Node: a positive number is the node taken, 0 means that all were busy, and a
    // negative one that the system could not be opened.
    int32_t node;
    // An index into the server's listeners_, read only for the kind Born.
    int32_t listener;
    char peer[64];
};
static_assert(sizeof(NodeReport) <= PIPE_BUF, "a report is written in one piece");

// How soon a worker that ended is forked again: at once, unless it ran
// less than a second; then after a wait that doubles each time it ends so
// soon, up to a minute (a worker that cannot start, a configuration
// broken since the start, is not forked in a loop, nor logged so).
constexpr int64_t WORKER_RESTART_MS = 1000;
constexpr int64_t WORKER_RESTART_MAX_MS = 60000;

// The refusal log counts in milliseconds of the one clock.
int64_t now_ms() {
    // The clock is monotonic, so a change of the system's time neither shortens nor stretches the
    // waits counted from it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now().time_since_epoch())
        .count();
}
}  // namespace

NodeServer::NodeServer(LogFn log) : log_(std::move(log)), refusals_(log_) {}

NodeServer::~NodeServer() = default;

void NodeServer::close_listeners() {
    for (Listener& l : listeners_) l.fd.reset();
}

// Adds a listener whose callers the server accepts itself. With `admit` set, each caller must be
// given a group, and the group's cap then takes the place of the cap per address.
bool NodeServer::listen(const std::string& line, const std::string& host, uint16_t port,
                        NodeMain node_main, std::string& error, Counted counted,
                        Admit admit) {
    UniqueFd listen_fd;
    if (!bind_listener(line, host, port, listen_fd, error)) return false;
    listeners_.push_back(
        {line, std::move(listen_fd), std::move(node_main), counted, std::move(admit)});
    return true;
}

// The socket is bound here, in the server, so a port already in use shows at once as an error; the
// worker is forked only in run(). The server keeps the socket open, so a worker that ended can be
// replaced without binding again.
bool NodeServer::listen_by_worker(const std::string& line, const std::string& host, uint16_t port,
                                  WorkerMain worker_main, std::string& error) {
    UniqueFd listen_fd;
    if (!bind_listener(line, host, port, listen_fd, error)) return false;
    Listener l;
    l.line = line;
    l.fd = std::move(listen_fd);
    l.counted = Counted::ByNode;
    l.worker_main = std::move(worker_main);
    listeners_.push_back(std::move(l));
    return true;
}

// Tries the addresses that the host resolves to in turn and keeps the first that can be bound and
// listened on. `error` is filled in beforehand and may hold text on success too: only the result
// tells.
bool NodeServer::bind_listener(const std::string& line, const std::string& host, uint16_t port,
                               UniqueFd& listen_fd, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port_text = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    // Stands when no socket could be made for an address at all; a failed bind or listen replaces
    // it, so the last such failure is the one told.
    error = "no address for " + host;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        UniqueFd fd(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd) continue;
        int one = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd.get(), 256) == 0) {
            listen_fd = std::move(fd);
            break;
        }
        error = "cannot listen on " + host + ":" + port_text + " for " + line + ": " +
                std::strerror(errno);
    }
    freeaddrinfo(found);
    if (!listen_fd) return false;
    // accept_callers() accepts until nothing is waiting, and on a blocking socket that last accept
    // would hold up the whole loop.
    fcntl(listen_fd.get(), F_SETFL, fcntl(listen_fd.get(), F_GETFL, 0) | O_NONBLOCK);
    return true;
}

// Asks the socket itself, so the port is the real one even when 0 was asked for. Empty when the
// line has no open listener.
std::string NodeServer::bound_address(const std::string& line) const {
    for (const Listener& l : listeners_) {
        if (l.line != line || !l.fd) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
        return address_text(reinterpret_cast<sockaddr*>(&ss));
    }
    return "";
}

// Returns 1 when a pipe cannot be made, and 0 after the loop has ended and the nodes were stopped.
int NodeServer::run(const std::function<void()>& ready) {
    // Both pipes must exist before the handlers are set and the first worker is forked.
    // Non-blocking ends let the drain below and read_reports() read until nothing is left, and
    // keep a signal handler from waiting on a full pipe.
    if (!open_pipe(signal_read_, signal_write_, O_CLOEXEC | O_NONBLOCK)) return 1;
    if (!open_pipe(report_read_, report_write_, O_CLOEXEC | O_NONBLOCK)) return 1;
    signal_write_fd = signal_write_.get();
    stop_signal = 0;
    set_handler(SIGTERM, on_server_signal);
    set_handler(SIGINT, on_server_signal);
    set_handler(SIGCHLD, on_server_signal);
    set_handler(SIGHUP, on_server_signal);
    set_handler(SIGPIPE, SIG_IGN);
    // A worker's nodes outlive the process that forked them: the server
    // reaps them as it reaps its own.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (size_t i = 0; i < listeners_.size(); ++i) {
        if (listeners_[i].worker_main) start_worker(i);
    }
    if (ready) ready();

    std::vector<pollfd> fds;
    MonotonicClock::time_point last_tick = monotonic_now();
    std::vector<size_t> polled;  // the listener of each pollfd after the first two
    while (!stop_signal) {
        fds.assign({{signal_read_.get(), POLLIN, 0}, {report_read_.get(), POLLIN, 0}});
        polled.clear();
        for (size_t i = 0; i < listeners_.size(); ++i) {
            if (listeners_[i].worker_main) continue;  // its worker accepts
            fds.push_back({listeners_[i].fd.get(), POLLIN, 0});
            polled.push_back(i);
        }
        // The wait ends after a second even when nothing happens, since worker restarts, held
        // refusal counts and every_second() depend on the time and not on a descriptor.
        int r = poll(fds.data(), nfds_t(fds.size()), 1000);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // What the bytes say is not looked at: the flags have it, and reap() asks for ended
            // children on each turn.
            while (read(signal_read_.get(), drain, sizeof drain) > 0) {
            }
        }
        if (hangup_signal) {
            // The log was rotated: this process and every node open it anew.
            hangup_signal = 0;
            SystemLog::request_reopen();
            for (auto& [pid, node] : nodes_) kill(pid, SIGHUP);
            for (const Listener& l : listeners_) {
                if (l.worker > 0) kill(l.worker, SIGHUP);
            }
        }
        // Reports go before the reaping and both before the accepting, so that the caps are
        // checked against places already given back.
        read_reports();
        reap();
        refusals_.flush(now_ms());
        for (size_t i = 0; i < listeners_.size() && !stop_signal; ++i) {
            Listener& l = listeners_[i];
            // `worker` is 0 both after the worker was reaped and after a fork that failed;
            // restart_at_ms holds the next try back in either case.
            if (l.worker_main && l.worker == 0 && now_ms() >= l.restart_at_ms) start_worker(i);
        }
        if (logins_changed_) list_logins();
        if (every_second && monotonic_now() - last_tick >= std::chrono::seconds(1)) {
            last_tick = monotonic_now();
            every_second();
        }
        for (size_t i = 0; i < polled.size() && !stop_signal; ++i) {
            // The first two descriptors are the pipes, so polled[i] belongs to fds[2 + i]. The
            // indexes differ from those of listeners_ as soon as a worker's listener is left out.
            if (fds[2 + i].revents & POLLIN) accept_callers(listeners_[polled[i]]);
        }
    }
    // No new call comes through a worker once the nodes are being stopped.
    for (const Listener& l : listeners_) {
        if (l.worker > 0) kill(l.worker, SIGTERM);
    }
    close_listeners();
    if (!in_login_file.empty()) ::unlink(in_login_file.c_str());
    refusals_.flush(now_ms() + RefusalLog::WINDOW_MS);  // the counts still held
    stop_nodes();

    set_handler(SIGCHLD, SIG_DFL);
    set_handler(SIGHUP, SIG_DFL);
    // Taken back before the pipe is closed. SIGTERM and SIGINT still have the server's handler,
    // which would otherwise write to a closed descriptor or to one that was given out anew.
    signal_write_fd = -1;
    signal_read_.reset();
    signal_write_.reset();
    report_read_.reset();
    report_write_.reset();
    return 0;
}

// Takes each waiting caller through the admission, then the caps, then the fork. A caller turned
// away on the way is noted in refusals_, and its socket closes as `fd` goes out of scope.
void NodeServer::accept_callers(const Listener& listener) {
    // A bounded batch, so that a storm of connects cannot starve the reaping.
    for (int batch = 0; batch < 64; ++batch) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        UniqueFd fd(
            accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC));
        if (!fd) return;  // EAGAIN: no more waiting; errors: try again at the next wake
        std::string peer = address_text(reinterpret_cast<sockaddr*>(&ss));
        bool counted = listener.counted == Counted::AtAccept;
        std::string host = peer_host(peer);
        Admission admission;
        if (listener.admit) {
            admission = listener.admit(host);
            if (admission.group.empty()) {
                refusals_.refused(peer, admission.refused, now_ms());
                continue;
            }
        }
        // With no group the caller counts against its address; with one it counts against the
        // group. The total over all logins applies to both.
        bool per_address = admission.group.empty();
        if (counted) {
            // Turned away before any process is made for it: a flood of
            // silent connections costs a closed socket each.
            std::string why = per_address ? over_a_cap(host) : over_group_cap(admission);
            // Before a caller is turned away the waiting reports are read and the caps checked
            // once more. With a cap of 3 and three logins counted, one LoginOver report in the
            // pipe brings the count to 2, and the caller is let in.
            if (!why.empty()) {
                // A login that ended while this batch was being accepted
                // may have given its place back already.
                read_reports();
                why = per_address ? over_a_cap(host) : over_group_cap(admission);
            }
            if (!why.empty()) {
                refusals_.refused(peer, why, now_ms());
                continue;  // the socket closes here
            }
        }
        pid_t pid = fork();
        if (pid < 0) {
            refusals_.refused(peer, "cannot start a node process", now_ms());
            continue;
        }
        if (pid == 0) {
            leave_server_loop();
            int report_fd = report_write_.get();
            int fd_flags = fcntl(fd.get(), F_GETFD);
            // The flag set by accept4 would close the caller's socket if the node ran another
            // program by exec.
            fcntl(fd.get(), F_SETFD, fd_flags & ~FD_CLOEXEC);
            Caller caller;
            // The node's line takes the socket over.
            caller.fd = fd.release();
            caller.peer = peer;
            caller.line = listener.line;
            caller.report_node = [report_fd](int node) {
                // getpid() is called when the report is made, not when the function is built, so
                // the report bears the process that sends it.
                NodeReport report{getpid(), NodeReport::Node, node, 0, {}};
                ssize_t ignored = write(report_fd, &report, sizeof report);
                (void)ignored;
            };
            if (counted) {
                caller.report_login_over = [report_fd] {
                    NodeReport report{getpid(), NodeReport::LoginOver, 0, 0, {}};
                    ssize_t ignored = write(report_fd, &report, sizeof report);
                    (void)ignored;
                };
            }
            int status = 1;
            // An exception must not pass this point: it would unwind into the server's loop, of
            // which the child has a copy.
            try {
                status = listener.node_main(caller);
            } catch (...) {
                status = 1;
            }
            std::fflush(nullptr);
            // _exit runs no destructors of static objects and no atexit functions, which belong to
            // the server; it does not write out stdio buffers either, hence the flush before it.
            _exit(status);
        }
        // Entered before reports are read again, so even a node that reported at once is found by
        // its process id. The parent's copy of the socket closes at the end of this turn, and the
        // connection then lives in the child.
        nodes_[pid] = {0, false, peer, listener.line, counted, false, per_address,
                       admission.group, std::time(nullptr)};
        logins_changed_ = true;
        if (counted) {
            if (per_address) ++logins_[host];
            ++logins_total_;
        }
        // A group's place is held until the process ends, while a place in logins_ is given back
        // as soon as the login is over.
        if (!per_address) ++groups_[admission.group];
    }
}

// Called in the child right after the fork. report_write_ stays open on purpose: the node's
// reports go through it.
void NodeServer::leave_server_loop() {
    // Nothing of the server's loop or signals comes along.
    signal_write_fd = -1;
    close_listeners();
    signal_read_.reset();
    signal_write_.reset();
    report_read_.reset();
    // The entries are the server's children and not this process's; only the child's copy of the
    // map is emptied.
    nodes_.clear();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    set_handler(SIGCHLD, SIG_DFL);
    set_handler(SIGHUP, SIG_IGN);  // until the process says what it means
    set_handler(SIGINT, SIG_IGN);
    set_handler(SIGPIPE, SIG_IGN);
    // Until the node sets its own handler with install_node_stop_handler(), SIGTERM simply ends
    // it.
    set_handler(SIGTERM, SIG_DFL);
}

// Forks the process that accepts for one listener. In the server it returns at once; in the child
// it does not return but ends with _exit.
void NodeServer::start_worker(size_t index) {
    Listener& l = listeners_[index];
    pid_t pid = fork();
    if (pid < 0) {
        log_("Cannot start the " + l.line + " worker: " + std::strerror(errno));
        l.restart_at_ms = now_ms() + WORKER_RESTART_MS;
        return;
    }
    if (pid > 0) {
        l.worker = pid;
        l.worker_since_ms = now_ms();
        return;
    }
    // A worker outlives no server: a server killed outright takes its
    // worker along (its nodes stay, as every node does, for the next
    // server to find).
    pid_t server = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is sent only for a parent that dies after the prctl. A parent that has
    // changed since getppid() was first called shows that it died before, and no signal would
    // come.
    if (getppid() != server) _exit(0);
    Worker worker;
    worker.line = l.line;
    // A copy must be made before leave_server_loop(), which closes the listeners in this process.
    // The copy gets a number of 3 or above, clear of the standard streams.
    worker.listen_fd = fcntl(l.fd.get(), F_DUPFD_CLOEXEC, 3);
    WorkerMain main = l.worker_main;
    leave_server_loop();
    int report_fd = report_write_.get();
    std::string line = worker.line;
    // To be called in the process that serves the caller: Born is sent under the process id of
    // whoever runs this, and the server enters the node under that id. The report goes out before
    // the Caller is returned, and so before the node can report its number.
    worker.caller_here = [report_fd, index, line](int fd, const std::string& peer) {
        NodeReport born{getpid(), NodeReport::Born, 0, int32_t(index), {}};
        // Copies at most 63 bytes into an array filled with zeros, so the text stays ended by a
        // NUL.
        peer.copy(born.peer, sizeof born.peer - 1);
        ssize_t written = write(report_fd, &born, sizeof born);
        (void)written;
        Caller caller;
        caller.fd = fd;
        caller.peer = peer;
        caller.line = line;
        caller.report_node = [report_fd](int node) {
            NodeReport report{getpid(), NodeReport::Node, node, 0, {}};
            ssize_t ignored = write(report_fd, &report, sizeof report);
            (void)ignored;
        };
        return caller;
    };
    int status = 1;
    try {
        status = main(worker);
    } catch (...) {
        status = 1;
    }
    std::fflush(nullptr);
    _exit(status);
}

// Tells a worker's process id from a node's and points `listener` at its entry; `listener` is left
// as it was when the result is false.
bool NodeServer::is_worker(pid_t pid, Listener*& listener) {
    for (Listener& l : listeners_) {
        if (l.worker_main && l.worker == pid) {
            listener = &l;
            return true;
        }
    }
    return false;
}

// Returns the reason to turn the caller away, or an empty text when there is room. A cap of 0 or
// less is off. With logins_per_address at 3 the fourth login at once from an address is refused.
// Hosts in never_capped are spared this cap but not the total.
std::string NodeServer::over_a_cap(const std::string& host) const {
    if (logins_at_once > 0 && logins_total_ >= logins_at_once) {
        return std::to_string(logins_at_once) + " connections in the login already";
    }
    if (logins_per_address > 0 && !any_contains(never_capped, host)) {
        auto it = logins_.find(host);
        if (it != logins_.end() && it->second >= logins_per_address) {
            return std::to_string(logins_per_address) + " of its connections in the login already";
        }
    }
    return {};
}

// The same answer for a caller with a group. The count in groups_ covers connections past the
// login too, so a group's cap limits whole calls and not only logins.
std::string NodeServer::over_group_cap(const Admission& admission) const {
    if (logins_at_once > 0 && logins_total_ >= logins_at_once) {
        return std::to_string(logins_at_once) + " connections in the login already";
    }
    auto it = groups_.find(admission.group);
    if (admission.cap > 0 && it != groups_.end() && it->second >= admission.cap) {
        return std::to_string(admission.cap) + " connections of " + admission.group +
               " already";
    }
    return {};
}

// Gives back what the node still holds: its login place, if no report did so before, and its place
// in the group. Clearing the group keeps a second call from counting it down twice.
void NodeServer::node_ended(Node& node) {
    login_over(node);
    if (node.group.empty()) return;
    auto it = groups_.find(node.group);
    if (it != groups_.end() && --it->second <= 0) groups_.erase(it);
    node.group.clear();
}

// Reached both from a LoginOver report and from the end of the process; in_login lets only the
// first of them count down.
void NodeServer::login_over(Node& node) {
    if (!node.in_login) return;
    node.in_login = false;
    logins_changed_ = true;
    --logins_total_;
    if (!node.per_address) return;
    auto it = logins_.find(peer_host(node.peer));
    // An entry is dropped at zero, so the map does not grow with each address that ever called.
    if (it != logins_.end() && --it->second <= 0) logins_.erase(it);
}

void NodeServer::read_reports() {
    NodeReport report{};
    // Reports are no larger than PIPE_BUF, so they do not mix in the pipe and each read gets a
    // whole one. The loop ends when the pipe is empty and the read fails.
    while (read(report_read_.get(), &report, sizeof report) == ssize_t(sizeof report)) {
        if (report.kind == NodeReport::Born) {
            if (report.listener < 0 || size_t(report.listener) >= listeners_.size()) continue;
            report.peer[sizeof report.peer - 1] = '\0';
            // Makes the entry: the server did not fork this node and knows of it only through this
            // report.
            Node& born = nodes_[report.pid];
            born.peer = report.peer;
            born.line = listeners_[size_t(report.listener)].line;
            continue;
        }
        auto it = nodes_.find(report.pid);
        if (it == nodes_.end()) continue;
        if (report.kind == NodeReport::LoginOver) {
            login_over(it->second);
            continue;
        }
        // Only the first number counts, so a repeated report neither logs a second connect nor a
        // second refusal.
        if (it->second.reported) continue;
        it->second.reported = true;
        logins_changed_ = true;
        it->second.number = report.node;
        std::string note;
        if (report.node > 0) {
            // When say_call() returns false the connect line is held back and `said` stays false;
            // reap() then decides whether the call gets its lines.
            if (refusals_.say_call(it->second.peer, now_ms(), note)) say_connect(it->second, note);
        } else if (report.node == 0) {
            refusals_.refused(it->second.peer, "all nodes busy", now_ms());
        } else {
            refusals_.refused(it->second.peer, "the node cannot open the system", now_ms());
        }
    }
}

// Collects every child that has ended, since several ends may be told by a single SIGCHLD.
void NodeServer::reap() {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        read_reports();  // a report written just before the end comes first
        Listener* listener = nullptr;
        if (is_worker(pid, listener)) {
            listener->worker = 0;
            // While the server stops, a worker's end is only noted and no restart is planned;
            // stop_nodes() waits for just this.
            if (stop_signal) continue;
            std::string how = WIFSIGNALED(status)
                                  ? "killed by signal " + std::to_string(WTERMSIG(status))
                                  : "exit status " + std::to_string(WEXITSTATUS(status));
            int64_t now = now_ms();
            if (now - listener->worker_since_ms < WORKER_RESTART_MS) {
                // Quick ends one after the other give waits of 1000, 2000, 4000, 8000, 16000,
                // 32000 and then 60000 ms, where the doubled 64000 is cut to the maximum. A run of
                // a second or more sets the wait back to 0.
                listener->restart_wait_ms = std::min(
                    WORKER_RESTART_MAX_MS, std::max(WORKER_RESTART_MS, 2 * listener->restart_wait_ms));
            } else {
                listener->restart_wait_ms = 0;
            }
            std::string when = listener->restart_wait_ms == 0
                                   ? ""
                                   : " in " + std::to_string(listener->restart_wait_ms / 1000) + " s";
            log_("The " + listener->line + " worker (process " + std::to_string(pid) +
                 ") ended (" + how + "); started again" + when);
            listener->restart_at_ms = now + listener->restart_wait_ms;
            continue;
        }
        auto it = nodes_.find(pid);
        // As a subreaper the server may also be handed processes that were not entered as nodes;
        // they are reaped and otherwise ignored.
        if (it == nodes_.end()) continue;
        logins_changed_ = true;
        node_ended(it->second);  // however it ended
        // Nothing is logged here: read_reports() has already noted the refusal if the node
        // reported 0 or less.
        if (it->second.number <= 0) {  // refused, or gone before it had a node
            nodes_.erase(it);
            continue;
        }
        bool in_login = WIFEXITED(status) && WEXITSTATUS(status) == ENDED_IN_LOGIN;
        if (in_login) refusals_.ended_in_login(it->second.peer, it->second.said, now_ms());
        // No connect line was written for this call, so a disconnect line would have no partner in
        // the log.
        if (in_login && !it->second.said) {
            nodes_.erase(it);
            continue;
        }
        // A call held back that went past the login has its lines after all.
        if (!it->second.said) say_connect(it->second);
        // Stays empty for a normal end with exit status 0.
        std::string how;
        if (in_login) {
            how = " (ended in the login)";
        } else if (WIFSIGNALED(status)) {
            how = " (node process killed by signal " + std::to_string(WTERMSIG(status)) + ")";
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            how = " (node process exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        }
        log_("Disconnect node " + std::to_string(it->second.number) + " from " + it->second.peer +
             how);
        nodes_.erase(it);
    }
}

void NodeServer::say_connect(Node& node, const std::string& note) {
    // Marks that the log has the connect line, so that reap() does not write it again and does
    // write the disconnect.
    node.said = true;
    log_("Connect node " + std::to_string(node.number) + " from " + node.peer + " over " +
         node.line + note);
}

// Asks first and forces later: SIGTERM, up to stop_grace_ms for the nodes to end, then SIGKILL for
// those left. The workers had their SIGTERM from run() before this call and are only waited for
// here.
void NodeServer::stop_nodes() {
    if (!nodes_.empty()) log_("Shutting down: stopping " + std::to_string(nodes_.size()) + " node(s)");
    for (auto& [pid, node] : nodes_) kill(pid, SIGTERM);
    auto workers_left = [this] {
        for (const Listener& l : listeners_) {
            if (l.worker > 0) return true;
        }
        return false;
    };
    auto deadline = monotonic_now() + std::chrono::milliseconds(stop_grace_ms);
    while ((!nodes_.empty() || workers_left()) && monotonic_now() < deadline) {
        // reap() is what empties nodes_ and sets `worker` to 0, so without it the loop would run
        // to its deadline each time.
        reap();
        if (!nodes_.empty() || workers_left()) usleep(10000);
    }
    for (auto& [pid, node] : nodes_) kill(pid, SIGKILL);
    for (const Listener& l : listeners_) {
        if (l.worker > 0) kill(l.worker, SIGKILL);
    }
    // Killed nodes are gone at once; collect them.
    auto hard_deadline = monotonic_now() + std::chrono::milliseconds(500);
    // Bounded as well, so that a process that does not go away cannot keep the server from ending.
    while ((!nodes_.empty() || workers_left()) && monotonic_now() < hard_deadline) {
        reap();
        if (!nodes_.empty() || workers_left()) usleep(5000);
    }
    log_("Server stopped");
}

void NodeServer::list_logins() {
    // Changes only set the flag, and run() calls this at most once a turn, so a batch of accepted
    // callers costs one write of the list. With no file name set there is nothing to write.
    logins_changed_ = false;
    if (in_login_file.empty()) return;
    // A connection with a node is on the node's row already.
    std::vector<ConnectionInLogin> listed;
    for (const auto& [pid, node] : nodes_) {
        if (node.in_login && !node.reported) listed.push_back({node.line, node.peer, node.since});
    }
    write_connections_in_login(in_login_file, listed);
}
