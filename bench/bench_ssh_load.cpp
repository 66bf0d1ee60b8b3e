// Load on `pelorand serve` over SSH: many callers on loopback at once, their
// logins spread over a stretch of time (bench/load_run.h says what each
// does and what is measured), each with a client of libssh's that logs in
// with its password and asks for a pty and a shell.  Before them, the
// cost of the handshake alone: connections that end after the key
// exchange, one after the other, timed at the client and counted in the
// node processes' CPU.
//
//   bench_ssh_load [--program PELORAND] [--window SECONDS] [CALLERS [SPREAD_SECONDS [HANDSHAKES]]]
//                                      (defaults 100, 20, 50; at most 991 callers)
#include <libssh/libssh.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_run.h"

namespace {

ssh_session new_session(int port, const std::string& user) {
    ssh_session session = ssh_new();
    if (session == nullptr) return nullptr;
    bool no = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    unsigned int port_value = unsigned(port);
    ssh_options_set(session, SSH_OPTIONS_PORT, &port_value);
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    long timeout = 30;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // As OpenSSH's client does for an interactive session.
    int nodelay = 1;
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay);
    return session;
}

class SshCaller final : public LoadCaller {
public:
    SshCaller(int port, int index) : port_(port), index_(index) {}
    ~SshCaller() override {
        if (channel_ != nullptr) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
        }
        if (session_ != nullptr) {
            ssh_disconnect(session_);
            ssh_free(session_);
        }
    }

    bool log_in(std::string& why) override {
        session_ = new_session(port_, load_user_name(index_));
        if (session_ == nullptr || ssh_connect(session_) != SSH_OK) {
            why = "no connection: " + error();
            return false;
        }
        // The bench knows its server; nothing to check the host key against.
        if (ssh_userauth_password(session_, nullptr, load_user_password(index_).c_str()) !=
            SSH_AUTH_SUCCESS) {
            why = "password refused: " + error();
            return false;
        }
        channel_ = ssh_channel_new(session_);
        if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK ||
            ssh_channel_request_pty_size(channel_, "xterm", 80, 25) != SSH_OK ||
            ssh_channel_request_shell(channel_) != SSH_OK) {
            why = "no shell: " + error();
            return false;
        }
        if (!wait_for("Your choice", 15000)) return (why = "no menu", false);
        return true;
    }

protected:
    bool write(const std::string& data) override {
        return ssh_channel_write(channel_, data.data(), uint32_t(data.size())) ==
               int(data.size());
    }

    bool read(int ms) override {
        char buf[16384];
        int n = ssh_channel_read_timeout(channel_, buf, sizeof buf, 0, ms);
        if (n > 0) {
            arrived(std::string_view(buf, size_t(n)));
            return true;
        }
        return n == 0 && !ssh_channel_is_eof(channel_) && !ssh_channel_is_closed(channel_);
    }

private:
    std::string error() const { return session_ != nullptr ? ssh_get_error(session_) : "?"; }

    int port_;
    int index_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
};

// Connections that end after the key exchange, one at a time: the time
// each took at the client, and the CPU the node processes used in all.
void measure_handshakes(LoadServer& server, int port, int count) {
    std::vector<double> wall;
    long before = reaped_children_ticks(server.pid());
    for (int i = 0; i < count; ++i) {
        ssh_session session = new_session(port, load_user_name(0));
        auto start = LoadClock::now();
        bool ok = session != nullptr && ssh_connect(session) == SSH_OK;
        if (ok) wall.push_back(std::chrono::duration<double, std::milli>(LoadClock::now() - start).count());
        if (session != nullptr) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
    // The server collects each node when it ends; give it the last ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    long after = reaped_children_ticks(server.pid());
    double cpu_ms = 1000.0 * double(after - before) / double(sysconf(_SC_CLK_TCK));
    std::printf("handshakes alone (%zu of %d): client p50 %.2f ms, p99 %.2f ms; node CPU %.1f ms "
                "per connection\n",
                wall.size(), count, percentile(wall, 0.5), percentile(wall, 0.99),
                count > 0 ? cpu_ms / count : 0.0);
}


int run(std::vector<std::string> args) {
    ssh_init();
    int status = run_one_line_load(std::move(args), {"bench_ssh_load", "ssh", "SSH", 50},
                                   measure_handshakes, [](int port, int index) {
                                       return std::make_unique<SshCaller>(port, index);
                                   });
    ssh_finalize();
    return status;
}

}  // namespace

int main(int argc, char** argv) { return load_main("bench_ssh_load", argc, argv, run); }
