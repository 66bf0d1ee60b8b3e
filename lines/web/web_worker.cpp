#include "lines/web/web_worker.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>

#include "base/monotonic_clock.h"
#include "lines/server/refusal_log.h"
#include "lines/web/web_serve.h"
#include "lines/web/web_tls.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/system.h"
#include "system/system_log.h"

using namespace web_line;

namespace {

using tcp = net::ip::tcp;

// How old the health check's last look at the store may be, and how long
// a look may take before the store counts as not answering.
constexpr std::chrono::seconds HEALTH_FRESH{5};
constexpr std::chrono::seconds HEALTH_WAIT{4};
// Connections an address may have waiting at the accept, besides those
// served; more are closed there.
constexpr size_t HELD_PER_ADDRESS = 32;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now().time_since_epoch())
        .count();
}

std::string endpoint_text(const tcp::endpoint& e) {
    std::string host = e.address().to_string();
    if (e.address().is_v6()) {
        auto v6 = e.address().to_v6();
        if (v6.is_v4_mapped()) {
            host = net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
        } else {
            host = "[" + host + "]";
        }
    }
    return host + ":" + std::to_string(e.port());
}

// The worker's own loop: the accepts, the health check, the reload, and
// the forks of the callers' nodes.
class Worker {
public:
    Worker(NodeServer::Worker& worker, const std::string& dir, const std::string& version)
        : server_(worker), state_(io_), acceptor_(io_), signals_(io_, SIGTERM, SIGHUP),
          refusals_([this](std::string_view line) { log_->event(0, line); }) {
        state_.system_dir = dir;
        state_.version = version;
        log_ = std::make_unique<SystemLog>(log_path(dir));
        state_.ask_health = [this](std::function<void(const Health&)> answer) {
            ask_health(std::move(answer));
        };
    }

    int run() {
        // Every connection is a descriptor of this one process: as many as
        // the system lets it have.
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        std::string error;
        if (!load(error)) {
            log_->event(0, "The web worker cannot start: " + error);
            return 1;
        }
        beast_error ec;
        acceptor_.assign(listen_protocol(), server_.listen_fd, ec);
        if (ec) {
            log_->event(0, "The web worker cannot take the listening socket: " + ec.message());
            return 1;
        }
        watch_signals();
        accept();
        while (!stopping_) {
            io_.run_one_for(std::chrono::seconds(1));
            if (io_.stopped()) io_.restart();
            refusals_.flush(now_ms());
            while (!state_.calls.empty()) {
                std::unique_ptr<WebCallStart> call = std::move(state_.calls.front());
                state_.calls.erase(state_.calls.begin());
                fork_node(*call);  // the worker's copy of the stream closes here
            }
        }
        refusals_.flush(now_ms() + RefusalLog::WINDOW_MS);
        return 0;
    }

private:
    using beast_error = boost::system::error_code;

    tcp listen_protocol() {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        getsockname(server_.listen_fd, reinterpret_cast<sockaddr*>(&local), &length);
        return local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    }

    // The configuration, the page and the TLS context, read anew: at the
    // start, and at each SIGHUP (a renewed certificate is taken then too).
    bool load(std::string& error) {
        try {
            SystemConfig config = load_config(state_.system_dir);
            TlsFiles files;
            if (!tls_files(config, state_.system_dir, files, error)) return false;
            std::shared_ptr<net::ssl::context> tls;
            if (!files.cert.empty()) {
                tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
                if (!load_tls(*tls, files, error)) return false;
            }
            std::shared_ptr<const WebPage> page =
                make_web_page(config.name, config.web_font == "board");
            state_.config = std::move(config);
            state_.page = std::move(page);
            // Connections under way keep the context they started with.
            if (state_.tls) retired_tls_.push_back(state_.tls);
            state_.tls = std::move(tls);
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    }

    void watch_signals() {
        signals_.async_wait([this](beast_error ec, int signo) {
            if (ec || state_.in_node) return;
            if (signo == SIGTERM) {
                stopping_ = true;
                return;
            }
            SystemLog::request_reopen();
            std::string error;
            if (!load(error)) {
                log_->event(0, "The web page keeps what it had: " + error);
            }
            watch_signals();
        });
    }

    void accept() {
        acceptor_.async_accept([this](beast_error ec, tcp::socket socket) {
            if (state_.in_node) return;
            if (ec) {
                // Out of descriptors, among others: a pause, not a spin.
                pause_.expires_after(std::chrono::milliseconds(100));
                pause_.async_wait([this](beast_error) {
                    if (!state_.in_node) accept();
                });
                return;
            }
            beast_error peer_ec;
            tcp::endpoint remote = socket.remote_endpoint(peer_ec);
            if (!peer_ec) take(std::move(socket), endpoint_text(remote));
            accept();
        });
    }

    // Served at once while its address has fewer than
    // connections_per_address served; else held at the accept.  Behind a
    // trusted proxy every caller comes from the proxy's address, which is
    // not capped (the proxy limits its clients itself).
    void take(tcp::socket socket, std::string peer) {
        std::string host = peer_host(peer);
        int& open = state_.open[host];
        if (open < state_.config.connections_per_address || state_.config.web_trust_proxy) {
            ++open;
            start(std::move(socket), peer);
            return;
        }
        auto& held = state_.held[host];
        if (held.size() >= HELD_PER_ADDRESS) {
            refusals_.refused(peer, std::to_string(open) + " of its web connections open already",
                              now_ms());
            return;  // the socket closes here
        }
        held.push_back({now_ms(), std::move(socket), peer});
    }

    void start(tcp::socket socket, const std::string& peer) {
        if (state_.tls) {
            start_tls(state_, std::move(socket), peer);
        } else {
            start_plain(state_, std::move(socket), peer);
        }
    }

    void ask_health(std::function<void(const Health&)> answer) {
        if (health_at_ && monotonic_now() - *health_at_ < HEALTH_FRESH) {
            net::post(io_, [this, answer] {
                if (!state_.in_node) answer(health_);
            });
            return;
        }
        health_waiting_.push_back(std::move(answer));
        if (!health_pipe_) look_at_store();
    }

    // The store is asked in a process of its own, so that a store that
    // hangs holds up no page; the answer comes through a pipe.
    void look_at_store() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            health_done(false);
            return;
        }
        pid_t middle = fork();
        if (middle == 0) {
            ::close(fds[0]);
            // Its parent ends at once: the server reaps it.
            if (fork() == 0) {
                Health h = look(state_.system_dir, state_.config);
                ssize_t ignored = ::write(fds[1], &h, sizeof h);
                (void)ignored;
            }
            _exit(0);
        }
        ::close(fds[1]);
        if (middle < 0) {
            ::close(fds[0]);
            health_done(false);
            return;
        }
        waitpid(middle, nullptr, 0);
        health_pipe_ = std::make_unique<net::posix::stream_descriptor>(io_, fds[0]);
        health_timer_.expires_after(HEALTH_WAIT);
        health_timer_.async_wait([this](beast_error ec) {
            if (!ec && !state_.in_node && health_pipe_) health_pipe_->close();
        });
        net::async_read(*health_pipe_, net::buffer(&health_read_, sizeof health_read_),
                        [this](beast_error ec, size_t n) {
                            if (state_.in_node) return;
                            health_timer_.cancel();
                            if (!ec && n == sizeof health_read_) health_ = health_read_;
                            health_done(!ec && n == sizeof health_read_);
                        });
    }

    static Health look(const std::string& dir, const SystemConfig& config) {
        Health h;
        try {
            std::unique_ptr<NodeRegistry> nodes = open_node_registry(dir, config);
            int in_use = 0;
            for (const NodeRegistry::Entry& e : nodes->on_line()) {
                if (e.front_end == nodes->front_end()) ++in_use;
            }
            h.nodes_in_use = in_use;
            h.nodes_free = std::max(0, nodes->max_nodes() - in_use);
        } catch (const std::exception&) {
        }
        try {
            std::unique_ptr<UserStore> store = open_user_store(dir, config);
            store->count();
            h.store = true;
        } catch (const std::exception&) {
            h.store = false;
        }
        return h;
    }

    void health_done(bool answered) {
        if (!answered) health_.store = false;  // the nodes as last seen
        health_at_ = monotonic_now();
        health_pipe_.reset();
        std::vector<std::function<void(const Health&)>> waiting;
        waiting.swap(health_waiting_);
        for (auto& answer : waiting) answer(health_);
    }

    // The caller's node: forked twice, so that its parent is gone at once
    // and the server reaps it; the stream goes along as it is.
    void fork_node(WebCallStart& call) {
        io_.notify_fork(net::execution_context::fork_prepare);
        pid_t middle = fork();
        if (middle != 0) {
            io_.notify_fork(net::execution_context::fork_parent);
            if (middle > 0) waitpid(middle, nullptr, 0);
            else refusals_.refused(call.socket_peer(), "cannot start a node process", now_ms());
            return;
        }
        pid_t node = fork();
        if (node != 0) _exit(node < 0 ? 1 : 0);
        io_.notify_fork(net::execution_context::fork_child);
        become_node(call);
    }

    [[noreturn]] void become_node(WebCallStart& call) {
        // Everything of the worker's is let go: its socket, its signals,
        // every other connection; what of its handlers still runs here
        // does nothing.
        state_.in_node = true;
        beast_error ignored;
        signals_.clear(ignored);
        signals_.cancel(ignored);
        acceptor_.close(ignored);
        pause_.cancel();
        health_timer_.cancel();
        if (health_pipe_) health_pipe_->close(ignored);
        for (WebConnection* c : state_.connections) c->let_go();
        for (auto& [host, held] : state_.held) {
            for (auto& h : held) h.socket.close(ignored);
        }
        state_.held.clear();
        for (auto& other : state_.calls) ::close(other->fd());
        io_.restart();
        io_.poll();
        install_node_stop_handler();
        // As on telnet: the password hash's memory goes back to the system
        // at once instead of staying with each waiting node.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        NodeServer::Caller caller = server_.caller_here(call.fd(), call.socket_peer());
        int status = 1;
        try {
            status = call.run(caller);
        } catch (...) {
            status = 1;
        }
        std::fflush(nullptr);
        _exit(status);
    }

    NodeServer::Worker& server_;
    net::io_context io_{1};
    WorkerState state_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer pause_{io_};
    std::unique_ptr<SystemLog> log_;
    RefusalLog refusals_;
    std::vector<std::shared_ptr<net::ssl::context>> retired_tls_;
    bool stopping_ = false;

    Health health_;
    Health health_read_;
    std::optional<MonotonicClock::time_point> health_at_;
    std::unique_ptr<net::posix::stream_descriptor> health_pipe_;
    net::steady_timer health_timer_{io_};
    std::vector<std::function<void(const Health&)>> health_waiting_;
};

}  // namespace

void WorkerState::connection_ended(const std::string& host) {
    auto it = open.find(host);
    if (it == open.end()) return;
    auto held_it = held.find(host);
    while (held_it != held.end() && !held_it->second.empty()) {
        Held next = std::move(held_it->second.front());
        held_it->second.pop_front();
        // One that waited longer than a request may take is let go.
        if (now_ms() - next.since_ms > 1000 * int64_t(request_wait_seconds())) continue;
        if (held_it->second.empty()) held.erase(held_it);
        if (tls) {
            start_tls(*this, std::move(next.socket), next.peer);
        } else {
            start_plain(*this, std::move(next.socket), next.peer);
        }
        return;  // its slot passed on: the count stays
    }
    if (held_it != held.end()) held.erase(held_it);
    if (--it->second <= 0) open.erase(it);
}

bool check_web_tls(const SystemConfig& config, const std::string& system_dir, bool& tls,
                   std::string& error) {
    TlsFiles files;
    if (!tls_files(config, system_dir, files, error)) return false;
    tls = !files.cert.empty();
    if (!tls) return true;
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    return load_tls(context, files, error);
}

int run_web_worker(NodeServer::Worker& worker, const std::string& system_dir,
                   const std::string& version) {
    Worker w(worker, system_dir, version);
    return w.run();
}
