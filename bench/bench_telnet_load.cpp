// Load on `pelorand serve` over telnet: many callers on loopback at once,
// their logins spread over a stretch of time (bench/load_run.h says what
// each does and what is measured).
//
//   bench_telnet_load [--program PELORAND] [--window SECONDS] [--postgresql]
//                     [CALLERS[,CALLERS...] [SECONDS_PER_100_CALLERS]]
//
// Defaults: 50,100,200,400 callers, their logins over 10 s per 100 (200
// callers over 20 s); one run each on a system of its own, then one table
// row per run.  With --postgresql the users and nodes are kept in a
// PostgreSQL server of the benchmark's own (Debian's postgresql package,
// on a Unix socket, synchronous_commit on), one database per run, and the
// database server's CPU is counted too.  One front end takes at most 991
// callers; a count beyond that is refused before anything runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_run.h"
#ifdef PELORAND_BENCH_PG
#include "tests/support/pg_server.h"
#endif

namespace {

// A bare telnet client: it answers no option, as many do.
class TelnetCaller final : public LoadCaller {
public:
    TelnetCaller(int port, int index) : port_(port), index_(index) {}
    ~TelnetCaller() override {
        if (fd_ >= 0) close(fd_);
    }

    bool log_in(std::string& why) override {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            why = "no connection";
            return false;
        }
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return answer_login(index_, why);
    }

protected:
    bool write(const std::string& data) override {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    bool read(int ms) override {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[16384];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        strip_telnet(buf, size_t(n));
        return true;
    }

private:
    void strip_telnet(const char* buf, size_t n) {
        std::string data;
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = uint8_t(buf[i]);
            switch (state_) {
            case 0:
                if (c == 255) {
                    state_ = 1;
                } else {
                    data += char(c);
                }
                break;
            case 1:
                if (c == 255) {
                    data += char(c);
                    state_ = 0;
                } else if (c >= 251 && c <= 254) {
                    state_ = 2;
                } else if (c == 250) {
                    state_ = 3;
                } else {
                    state_ = 0;
                }
                break;
            case 2:
                state_ = 0;  // the option: left unanswered, as a bare client does
                break;
            case 3:
                if (c == 255) state_ = 4;
                break;
            case 4:
                state_ = c == 240 ? 0 : 3;
                break;
            }
        }
        arrived(data);
    }

    int port_;
    int index_;
    int fd_ = -1;
    int state_ = 0;
};

int run(std::vector<std::string> args) {
    std::string why;
    if (!take_load_options(args, why)) {
        std::fprintf(stderr, "bench_telnet_load: %s\n", why.c_str());
        return 2;
    }
    bool postgresql = false;
    if (!args.empty() && args[0] == "--postgresql") {
        postgresql = true;
        args.erase(args.begin());
    }
    std::vector<int> counts;
    std::string list = !args.empty() ? args[0] : "50,100,200,400";
    for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        counts.push_back(std::atoi(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    // Every count is refused or taken before the first run.
    for (int callers : counts) {
        if (!prepare_for_callers(callers, why)) {
            std::fprintf(stderr, "bench_telnet_load: %s\n", why.c_str());
            return 2;
        }
    }
    double per_100 = args.size() > 1 ? std::atof(args[1].c_str()) : 10.0;
    std::printf("program %s\n", load_program().c_str());
#ifdef PELORAND_BENCH_PG
    PgServer* pg = nullptr;
    if (postgresql) {
        pg = PgServer::shared(&why);
        if (pg == nullptr) {
            std::fprintf(stderr, "no PostgreSQL server: %s\n", why.c_str());
            return 1;
        }
    }
#else
    if (postgresql) {
        std::fprintf(stderr, "built without PostgreSQL (libpq and the test support)\n");
        return 1;
    }
#endif
    std::vector<LoadRow> rows;
    bool all = true;
    for (int callers : counts) {
        int spread = std::max(1, int(per_100 * callers / 100.0 + 0.5));
        std::string store_url, password_file;
#ifdef PELORAND_BENCH_PG
        if (pg != nullptr) {
            std::string database = "load_" + std::to_string(callers) + "_" +
                                   std::to_string(rows.size());
            pg->create_database(database);
            store_url = pg->url(database);
            password_file = pg->password_file();
        }
#endif
        LoadServer server(callers, {{"telnet", "127.0.0.1:0"}, {"ssh", "off"}, {"web", "off"}},
                          store_url, password_file, load_run_seconds(callers, spread));
#ifdef PELORAND_BENCH_PG
        if (pg != nullptr) server.set_store_pid(pg->pid());
#endif
        std::printf("system in %s, %d telnet callers over %d s, store %s\n", server.dir().c_str(),
                    callers, spread, postgresql ? "PostgreSQL" : "SQLite");
        int port = server.port("telnet");
        if (!server.started() || port == 0) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        LoadRow row;
        all = run_load(server, callers, spread, [port](int index) {
            return std::make_unique<TelnetCaller>(port, index);
        }, &row) && all;
        rows.push_back(std::move(row));
        std::printf("\n");
    }
    print_load_table(rows);
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return load_main("bench_telnet_load", argc, argv, run); }
