// Load on `pelorand serve`: many callers on loopback at once, their logins
// spread over a stretch of time.  Each logs in, opens the editor, moves the
// bar, types into a field, waits in the main list, and leaves.  Measured:
// callers served, key-to-echo latency (from sending a key to the first
// byte back), the CPU of the server and all its nodes while every caller
// waits in the main list, and the memory (PSS) of each node after login.
//
//   bench_telnet_load [CALLERS [SPREAD_SECONDS]]     (defaults 200 and 20)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/password_hash.h"
#include "system/system_config.h"
#include "system/system_files.h"
#include "system/user_store.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string binary_path() {
    // The program sits in build/bench/, pelorand in build/.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "pelorand";
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// ------------------------------------------------------------- one caller

class Caller {
public:
    explicit Caller(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Caller() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }

    void send(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                ok_ = false;
                return;
            }
            done += size_t(n);
        }
    }

    // Reads what arrives within `ms`; answers cursor requests like a UTF-8
    // terminal (the same column twice).  False when the line closed.
    bool pump(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[16384];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        strip_telnet(buf, size_t(n));
        return true;
    }

    bool wait_for(const std::string& text, int timeout_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (data_.find(text, seen_) == std::string::npos) {
            if (closed_ || Clock::now() > deadline) return false;
            pump(50);
        }
        seen_ = data_.find(text, seen_) + text.size();
        return true;
    }

    // Waits until nothing has come for `quiet_ms`.
    void settle(int quiet_ms) {
        size_t last = data_.size();
        auto quiet_since = Clock::now();
        for (int guard = 0; guard < 1000 && !closed_; ++guard) {
            pump(10);
            if (data_.size() != last) {
                last = data_.size();
                quiet_since = Clock::now();
            } else if (Clock::now() - quiet_since > std::chrono::milliseconds(quiet_ms)) {
                return;
            }
        }
    }

    // Sends a key and measures until the first byte comes back; -1 when
    // none came within a second.
    double key_to_echo_ms(const std::string& key) {
        settle(30);
        size_t before = data_.size();
        auto sent = Clock::now();
        send(key);
        auto deadline = sent + std::chrono::seconds(1);
        while (data_.size() == before && Clock::now() < deadline && !closed_) pump(1);
        if (data_.size() == before) return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }

    bool closed() const { return closed_; }
    // The tail of what arrived, printable, for a failure message.
    std::string tail() const {
        std::string t;
        for (char c : data_.substr(data_.size() > 120 ? data_.size() - 120 : 0)) {
            t += (uint8_t(c) >= 32 && uint8_t(c) < 127) ? c : '.';
        }
        return t;
    }
    bool wait_closed(int timeout_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!closed_ && Clock::now() < deadline) pump(50);
        return closed_;
    }

private:
    void strip_telnet(const char* buf, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = uint8_t(buf[i]);
            switch (state_) {
            case 0:
                if (c == 255) {
                    state_ = 1;
                } else {
                    data_ += char(c);
                    if (data_.size() >= 4 && data_.compare(data_.size() - 4, 4, "\x1b[6n") == 0) {
                        send("\x1b[1;1R");
                    }
                }
                break;
            case 1:
                if (c == 255) {
                    data_ += char(c);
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
    }

    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    int state_ = 0;
    std::string data_;
    size_t seen_ = 0;
};

// ------------------------------------------------------------ the measure

struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int waiting = 0;     // callers in the main list
    bool release = false;
    std::vector<double> latencies;  // during the wave of logins
    std::vector<double> steady;     // once every caller is in, spread out
    int callers = 0;
    std::vector<std::string> failures;
    std::atomic<int> served{0};
};

void caller_thread(int port, int index, Clock::time_point start, Shared& shared) {
    std::this_thread::sleep_until(start);
    Caller c(port);
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.failures.push_back("caller " + std::to_string(index) + ": " + what + " [" +
                                  c.tail() + "]");
        ++shared.waiting;  // do not hold up the others
        shared.cv.notify_all();
    };
    if (!c.ok()) return fail("no connection");
    std::string name = "Load User " + std::to_string(index);
    if (!c.wait_for("Name:", 15000)) return fail("no name prompt");
    c.send(name + "\r");
    if (!c.wait_for("Password:", 15000)) return fail("no password prompt");
    c.send("load-" + std::to_string(index) + "\r");
    if (!c.wait_for("Your choice", 15000)) return fail("no menu");
    c.send("P");
    if (!c.wait_for("Your Profile", 15000)) return fail("no editor");
    c.settle(300);
    std::vector<double> mine;
    for (const char* key : {"\x1b[B", "\x1b[B", "\x1b[A"}) mine.push_back(c.key_to_echo_ms(key));
    mine.push_back(c.key_to_echo_ms("\r"));  // City, opened for input
    for (char ch : std::string("Ulm")) mine.push_back(c.key_to_echo_ms(std::string(1, ch)));
    mine.push_back(c.key_to_echo_ms("\r"));
    c.settle(200);
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        for (double ms : mine) shared.latencies.push_back(ms);
        ++shared.waiting;
        shared.cv.notify_all();
        shared.cv.wait_for(lock, std::chrono::seconds(120), [&] { return shared.release; });
    }
    // The same keys again, with every other caller on line and waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000LL * index / shared.callers));
    std::vector<double> later;
    for (const char* key : {"\x1b[B", "\x1b[B", "\x1b[A", "\x1b[A"}) later.push_back(c.key_to_echo_ms(key));
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (double ms : later) shared.steady.push_back(ms);
    }
    c.send("\x1b");
    if (!c.wait_for("Your choice", 15000)) return fail("no menu after the editor");
    c.send("G");
    if (!c.wait_for("Goodbye!", 15000) || !c.wait_closed(15000)) return fail("no goodbye");
    ++shared.served;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(uint8_t(name[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(line.substr(close_paren + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) pids.push_back(pid_t(std::stol(name)));
    }
    return pids;
}

// utime + stime in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream rest(line.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int callers = argc > 1 ? std::atoi(argv[1]) : 200;
    int spread = argc > 2 ? std::atoi(argv[2]) : 20;
    callers = std::clamp(callers, 1, 1000);
    std::string pelorand = binary_path();

    char tmpl[] = "/tmp/pelorand-load-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::printf("system in %s, %d callers over %d s\n", dir.c_str(), callers, spread);
    if (!run("echo sysop-pw | " + pelorand + " --system " + dir +
             " init --sysop Sysop --password-stdin > /dev/null")) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }
    {
        std::string path = dir + "/pelorand.toml";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        size_t at = config.find("nodes = 8");
        if (at != std::string::npos) config.replace(at, 9, "nodes = " + std::to_string(callers + 8));
        std::ofstream(path) << config;
    }
    {
        SystemFiles files = open_system(dir);
        for (int i = 0; i < callers; ++i) {
            UserRecord r;
            r.name().assign("Load User " + std::to_string(i));
            r.set_level(10);
            r.set_user_flags(0x000A);
            files.store->add(r, "load-" + std::to_string(i), std::time(nullptr));
        }
    }

    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t server = fork();
    if (server == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(pelorand.c_str(), pelorand.c_str(), "--system", dir.c_str(), "serve", "--listen",
              "127.0.0.1:0", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string first;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') first += ch;
    size_t colon = first.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "the server did not start: %s\n", first.c_str());
        return 1;
    }
    int port = std::atoi(first.c_str() + colon + 1);

    Shared shared;
    shared.callers = callers;
    auto start = Clock::now() + std::chrono::milliseconds(200);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        auto at = start + std::chrono::milliseconds(int64_t(spread) * 1000 * i / callers);
        threads.emplace_back(caller_thread, port, i, at, std::ref(shared));
    }
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.cv.wait_for(lock, std::chrono::seconds(spread + 120),
                           [&] { return shared.waiting >= callers; });
    }
    // Everyone waits in the main list now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<pid_t> nodes = children_of(server);
    long ticks_before = cpu_ticks(server);
    for (pid_t p : nodes) ticks_before += cpu_ticks(p);
    auto window_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    long ticks_after = cpu_ticks(server);
    for (pid_t p : nodes) ticks_after += cpu_ticks(p);
    double window = std::chrono::duration<double>(Clock::now() - window_start).count();
    double cpu_percent = 100.0 * double(ticks_after - ticks_before) /
                         double(sysconf(_SC_CLK_TCK)) / window;
    long server_pss = pss_kib(server);
    std::vector<double> pss;
    std::vector<std::pair<long, pid_t>> biggest;
    for (pid_t p : nodes) {
        long kib = pss_kib(p);
        if (kib > 0) pss.push_back(double(kib));
        biggest.push_back({kib, p});
    }
    std::sort(biggest.rbegin(), biggest.rend());
    if (std::getenv("LOAD_SHOW_PSS")) {
        for (size_t i = 0; i < biggest.size() && i < 5; ++i) {
            std::printf("  node process %d: PSS %ld KiB\n", int(biggest[i].second), biggest[i].first);
            std::system(("awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$0} /^Private_Dirty:/{ if ($2>500) "
                         "print \"    \" $2 \" KiB \" name}' /proc/" +
                         std::to_string(biggest[i].second) + "/smaps").c_str());
        }
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.release = true;
        shared.cv.notify_all();
    }
    for (auto& t : threads) t.join();

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    close(out[0]);

    auto split = [](const std::vector<double>& all, std::vector<double>& got, int& lost) {
        for (double ms : all) {
            if (ms < 0) {
                ++lost;
            } else {
                got.push_back(ms);
            }
        }
    };
    std::vector<double> lat, steady;
    int lost = 0, steady_lost = 0;
    split(shared.latencies, lat, lost);
    split(shared.steady, steady, steady_lost);
    std::printf("callers served:            %d of %d\n", shared.served.load(), callers);
    for (size_t i = 0; i < shared.failures.size() && i < 10; ++i) {
        std::printf("  %s\n", shared.failures[i].c_str());
    }
    std::printf("key-to-echo in the login wave (%zu keys): p50 %.2f ms, p99 %.2f ms, max %.2f ms, "
                "no echo %d\n",
                lat.size(), percentile(lat, 0.5), percentile(lat, 0.99),
                lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()), lost);
    std::printf("key-to-echo, all on line (%zu keys):    p50 %.2f ms, p99 %.2f ms, max %.2f ms, "
                "no echo %d\n",
                steady.size(), percentile(steady, 0.5), percentile(steady, 0.99),
                steady.empty() ? 0.0 : *std::max_element(steady.begin(), steady.end()),
                steady_lost);
    std::printf("CPU, %zu nodes waiting:   %.2f%% of a core (server and nodes, %.0f s)\n",
                nodes.size(), cpu_percent, window);
    std::printf("PSS per node after login:  mean %.0f KiB, max %.0f KiB; server %ld KiB\n",
                pss.empty() ? 0.0 : [&] {
                    double sum = 0;
                    for (double v : pss) sum += v;
                    return sum / double(pss.size());
                }(),
                pss.empty() ? 0.0 : *std::max_element(pss.begin(), pss.end()), server_pss);
    std::printf("server exit status:        %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::filesystem::remove_all(dir);
    return shared.served.load() == callers ? 0 : 1;
}
