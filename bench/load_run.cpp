#include "bench/load_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "system/system_config.h"
#include "system/system.h"
#include "system/user_store.h"

// ------------------------------------------------------------- one caller

void LoadCaller::send(const std::string& data) {
    if (!closed_ && !write(data)) closed_ = true;
}

void LoadCaller::arrived(std::string_view bytes) {
    for (char c : bytes) {
        data_ += c;
        if (data_.size() >= 4 && data_.compare(data_.size() - 4, 4, "\x1b[6n") == 0) {
            send("\x1b[1;1R");
        }
    }
}

void LoadCaller::pump(int ms) {
    if (!closed_ && !read(ms)) closed_ = true;
}

bool LoadCaller::answer_login(int index, std::string& why) {
    if (!wait_for("Name:", 15000)) return (why = "no name prompt", false);
    send(load_user_name(index) + "\r");
    if (!wait_for("Password:", 15000)) return (why = "no password prompt", false);
    send(load_user_password(index) + "\r");
    if (!wait_for("Your choice", 15000)) return (why = "no menu", false);
    return true;
}

bool LoadCaller::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = LoadClock::now() + std::chrono::milliseconds(timeout_ms);
    while (data_.find(text, seen_) == std::string::npos) {
        if (closed_ || LoadClock::now() > deadline) return false;
        pump(50);
    }
    seen_ = data_.find(text, seen_) + text.size();
    return true;
}

void LoadCaller::settle(int quiet_ms) {
    size_t last = data_.size();
    auto quiet_since = LoadClock::now();
    for (int guard = 0; guard < 1000 && !closed_; ++guard) {
        pump(10);
        if (data_.size() != last) {
            last = data_.size();
            quiet_since = LoadClock::now();
        } else if (LoadClock::now() - quiet_since > std::chrono::milliseconds(quiet_ms)) {
            return;
        }
    }
}

double LoadCaller::key_to_echo_ms(const std::string& key) {
    settle(30);
    size_t before = data_.size();
    auto sent = LoadClock::now();
    send(key);
    auto deadline = sent + std::chrono::seconds(1);
    while (data_.size() == before && LoadClock::now() < deadline && !closed_) pump(1);
    if (data_.size() == before) return -1;
    return std::chrono::duration<double, std::milli>(LoadClock::now() - sent).count();
}

bool LoadCaller::wait_closed(int timeout_ms) {
    auto deadline = LoadClock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed_ && LoadClock::now() < deadline) pump(50);
    return closed_;
}

std::string LoadCaller::tail() const {
    std::string t;
    for (char c : data_.substr(data_.size() > 120 ? data_.size() - 120 : 0)) {
        t += (uint8_t(c) >= 32 && uint8_t(c) < 127) ? c : '.';
    }
    return t;
}

std::string load_user_name(int index) { return "Load User " + std::to_string(index); }
std::string load_user_password(int index) { return "load-" + std::to_string(index); }

// ------------------------------------------------------------- the server

namespace {

std::string binary_path() {
    // The program sits in build/bench/, pelorand in build/.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "pelorand";
}

// Sets `key = value` in the first line that holds the key.
void set_config(std::string& config, const std::string& key, const std::string& value) {
    size_t at = config.find("\n" + key + " = ");
    if (at == std::string::npos) return;
    size_t end = config.find('\n', at + 1);
    config.replace(at + 1, end - at - 1, key + " = " + value);
}

}  // namespace

LoadServer::LoadServer(int callers, const std::map<std::string, std::string>& lines,
                       const std::string& store_url, const std::string& password_file) {
    std::string pelorand = binary_path();
    char tmpl[] = "/tmp/pelorand-load-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string init = "echo sysop-pw | " + pelorand + " --system " + dir_ +
                       " init --sysop Sysop --password-stdin > /dev/null";
    if (std::system(init.c_str()) != 0) {
        std::fprintf(stderr, "init failed\n");
        return;
    }
    if (!store_url.empty()) {
        // The new system's store (its sysop) into the empty database, which
        // makes the schema there.
        std::string copy = pelorand + " --system " + dir_ + " store copy --to '" + store_url +
                           "' --password-file '" + password_file + "' > /dev/null";
        if (std::system(copy.c_str()) != 0) {
            std::fprintf(stderr, "store copy failed\n");
            return;
        }
    }
    {
        std::string path = dir_ + "/pelorand.toml";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        set_config(config, "nodes", std::to_string(callers + 8));
        // Every caller comes from 127.0.0.1.
        set_config(config, "connections_per_address", std::to_string(callers + 8));
        set_config(config, "logins_at_once", std::to_string(callers + 8));
        // The web's callers here answer a ping only while they read, and
        // they wait in the list without reading for longer than a browser
        // would leave a ping unanswered.
        set_config(config, "idle_seconds", "3600");
        if (!store_url.empty()) {
            set_config(config, "url", "\"" + store_url + "\"");
            set_config(config, "password_file", "\"" + password_file + "\"");
        }
        std::ofstream(path) << config;
    }
    {
        // Made on several threads, each with its own store: every hash
        // costs what a login's does.
        std::vector<std::thread> makers;
        unsigned ways = std::max(1u, std::min(8u, std::thread::hardware_concurrency() / 2));
        for (unsigned w = 0; w < ways; ++w) {
            makers.emplace_back([&, w] {
                System system = open_system(dir_);
                for (int i = int(w); i < callers; i += int(ways)) {
                    UserRecord r;
                    r.name().assign(load_user_name(i));
                    r.set_level(10);
                    r.set_user_flags(0x000A);
                    system.store->add(r, load_user_password(i), std::time(nullptr));
                }
            });
        }
        for (auto& t : makers) t.join();
    }
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {pelorand, "--system", dir_, "serve", "--quiet"};
        for (const auto& [line, address] : lines) args.insert(args.end(), {"--" + line, address});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(pelorand.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // "pelorand serve: LINE listening on ADDR:PORT", one per line.
    FILE* from = fdopen(dup(out_), "r");
    char text[512];
    size_t listening = 0;
    for (const auto& entry : lines) listening += entry.second != "off";
    while (ports_.size() < listening && from != nullptr && std::fgets(text, sizeof text, from)) {
        std::string line(text);
        size_t at = line.find(" listening on ");
        if (at == std::string::npos) continue;
        size_t name = line.rfind(' ', at - 1);
        ports_[line.substr(name + 1, at - name - 1)] = std::atoi(line.c_str() + line.rfind(':') + 1);
    }
    if (from != nullptr) fclose(from);
}

LoadServer::~LoadServer() {
    if (pid_ > 0) stop();
    if (out_ >= 0) close(out_);
    std::filesystem::remove_all(dir_);
}

int LoadServer::port(const std::string& line) const {
    auto it = ports_.find(line);
    return it == ports_.end() ? 0 : it->second;
}

int LoadServer::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------ the measure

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

namespace {

// Fields 14 to 17 of /proc/PID/stat: utime, stime, cutime, cstime.
std::vector<long> stat_times(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::vector<long> times;
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return {0, 0, 0, 0};
    std::istringstream rest(line.substr(close_paren + 2));
    std::string field;
    for (int i = 3; i <= 17; ++i) {
        rest >> field;
        if (i >= 14) times.push_back(std::stol(field));
    }
    return times;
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

struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int waiting = 0;  // callers in the main list
    bool release = false;
    std::vector<double> latencies;  // during the wave of logins
    std::vector<double> steady;     // once every caller is in, spread out
    int callers = 0;
    std::vector<std::string> failures;
    std::atomic<int> served{0};
};

void caller_thread(LoadCaller& c, int index, LoadClock::time_point start, Shared& shared) {
    std::this_thread::sleep_until(start);
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.failures.push_back("caller " + std::to_string(index) + ": " + what + " [" +
                                  c.tail() + "]");
        ++shared.waiting;  // do not hold up the others
        shared.cv.notify_all();
    };
    std::string why;
    if (!c.log_in(why)) return fail(why);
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
    for (const char* key : {"\x1b[B", "\x1b[B", "\x1b[A", "\x1b[A"}) {
        later.push_back(c.key_to_echo_ms(key));
    }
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

void print_latencies(const char* what, const std::vector<double>& all) {
    std::vector<double> got;
    int lost = 0;
    for (double ms : all) {
        if (ms < 0) {
            ++lost;
        } else {
            got.push_back(ms);
        }
    }
    std::printf("%s (%zu keys): p50 %.2f ms, p99 %.2f ms, max %.2f ms, no echo %d\n", what,
                got.size(), percentile(got, 0.5), percentile(got, 0.99),
                got.empty() ? 0.0 : *std::max_element(got.begin(), got.end()), lost);
}

}  // namespace

int64_t cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    int64_t on_cpu_ns = 0;
    in >> on_cpu_ns;
    return on_cpu_ns;
}

long reaped_children_ticks(pid_t pid) {
    std::vector<long> t = stat_times(pid);
    return t[2] + t[3];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::vector<double> fsync_ms(const std::string& dir, int times, std::chrono::milliseconds gap,
                             const std::function<bool()>& until) {
    std::vector<double> took;
    std::string path = dir + "/fsync-probe";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return took;
    char block[4096];
    std::memset(block, 'x', sizeof block);
    for (int i = 0; i < times && !(until && until()); ++i) {
        if (i > 0) std::this_thread::sleep_for(gap);
        if (::pwrite(fd, block, sizeof block, off_t(i) * off_t(sizeof block)) != ssize_t(sizeof block)) {
            break;
        }
        auto start = LoadClock::now();
        ::fsync(fd);
        took.push_back(std::chrono::duration<double, std::milli>(LoadClock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.c_str());
    return took;
}

void print_load_table(const std::vector<LoadRow>& rows) {
    auto split = [](const std::vector<double>& all, int& lost) {
        std::vector<double> got;
        for (double ms : all) {
            if (ms < 0) {
                ++lost;
            } else {
                got.push_back(ms);
            }
        }
        return got;
    };
    auto max_of = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    bool database = std::any_of(rows.begin(), rows.end(),
                                [](const LoadRow& r) { return r.store_cpu >= 0; });
    std::printf("| callers | served | CPU server | CPU nodes | per node | PSS/node | wave p50/p99/max ms"
                " | waiting p50/p99/max ms | fsync p50/p90 ms | fsync in the wave p50/p99/max ms |%s\n",
                database ? " CPU database |" : "");
    std::printf("|---|---|---|---|---|---|---|---|---|---|%s\n", database ? "---|" : "");
    for (const LoadRow& r : rows) {
        int lost = 0;
        std::vector<double> wave = split(r.wave, lost);
        std::vector<double> steady = split(r.steady, lost);
        std::string late = lost > 0 ? " (" + std::to_string(lost) + " keys not echoed in 1 s)" : "";
        std::printf("| %d | %d%s | %.2f%% | %.2f%% | %.4f%% | %.0f KiB | %.2f / %.2f / %.2f"
                    " | %.2f / %.2f / %.2f | %.2f / %.2f | %.2f / %.2f / %.2f |",
                    r.callers, r.served, late.c_str(), r.server_cpu, r.nodes_cpu,
                    r.nodes > 0 ? r.nodes_cpu / double(r.nodes) : 0.0, r.pss_mean,
                    percentile(wave, 0.5), percentile(wave, 0.99), max_of(wave),
                    percentile(steady, 0.5), percentile(steady, 0.99), max_of(steady),
                    percentile(r.fsyncs, 0.5), percentile(r.fsyncs, 0.9),
                    percentile(r.wave_fsyncs, 0.5), percentile(r.wave_fsyncs, 0.99),
                    max_of(r.wave_fsyncs));
        if (database) std::printf(" %.2f%% |", r.store_cpu);
        std::printf("\n");
    }
}

bool run_load(LoadServer& server, int callers, int spread,
              const std::function<std::unique_ptr<LoadCaller>(int index)>& make_caller,
              LoadRow* row) {
    // The disk as the store finds it in this run.
    std::vector<double> fsyncs = fsync_ms(server.dir(), 40);
    Shared shared;
    shared.callers = callers;
    std::vector<std::unique_ptr<LoadCaller>> each;
    for (int i = 0; i < callers; ++i) each.push_back(make_caller(i));
    auto start = LoadClock::now() + std::chrono::milliseconds(200);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        auto at = start + std::chrono::milliseconds(int64_t(spread) * 1000 * i / callers);
        threads.emplace_back(caller_thread, std::ref(*each[size_t(i)]), i, at, std::ref(shared));
    }
    // The disk as the store finds it while the callers log in and save:
    // other writers on the same file system make every fsync wait too.
    std::atomic<bool> wave_over{false};
    std::vector<double> wave_fsyncs;
    std::thread probe([&] {
        std::this_thread::sleep_until(start);
        wave_fsyncs = fsync_ms(server.dir(), 1 << 20, std::chrono::milliseconds(100),
                               [&] { return wave_over.load(); });
    });
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.cv.wait_for(lock, std::chrono::seconds(spread + 120),
                           [&] { return shared.waiting >= callers; });
    }
    wave_over = true;
    probe.join();
    // Everyone waits in the main list now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<pid_t> nodes = children_of(server.pid());
    std::vector<pid_t> store;
    if (server.store_pid() > 0) {
        store = children_of(server.store_pid());
        store.push_back(server.store_pid());
    }
    auto ns_of = [](const std::vector<pid_t>& pids) {
        int64_t sum = 0;
        for (pid_t p : pids) sum += cpu_ns(p);
        return sum;
    };
    int64_t server_before = cpu_ns(server.pid());
    int64_t nodes_before = ns_of(nodes);
    int64_t store_before = ns_of(store);
    auto window_start = LoadClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    int64_t server_after = cpu_ns(server.pid());
    int64_t nodes_after = ns_of(nodes);
    int64_t store_after = ns_of(store);
    double window = std::chrono::duration<double>(LoadClock::now() - window_start).count();
    auto percent = [&](int64_t ns) { return 100.0 * double(ns) / 1e9 / window; };
    double server_cpu = percent(server_after - server_before);
    double nodes_cpu = percent(nodes_after - nodes_before);
    double cpu_percent = server_cpu + nodes_cpu;
    double store_cpu = store.empty() ? -1.0 : percent(store_after - store_before);
    long server_pss = pss_kib(server.pid());
    std::vector<double> pss;
    for (pid_t p : nodes) {
        long kib = pss_kib(p);
        if (kib > 0) pss.push_back(double(kib));
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.release = true;
        shared.cv.notify_all();
    }
    for (auto& t : threads) t.join();
    each.clear();
    int status = server.stop();

    std::printf("callers served:            %d of %d\n", shared.served.load(), callers);
    for (size_t i = 0; i < shared.failures.size() && i < 10; ++i) {
        std::printf("  %s\n", shared.failures[i].c_str());
    }
    print_latencies("key-to-echo in the login wave", shared.latencies);
    print_latencies("key-to-echo, all on line", shared.steady);
    std::printf("CPU, %zu nodes waiting:   %.2f%% of a core (server and nodes, %.0f s)\n",
                nodes.size(), cpu_percent, window);
    if (store_cpu >= 0) {
        std::printf("CPU of the database server: %.2f%% of a core (%zu processes)\n", store_cpu,
                    store.size());
    }
    double sum = 0;
    for (double v : pss) sum += v;
    std::printf("PSS per node after login:  mean %.0f KiB, max %.0f KiB; server %ld KiB\n",
                pss.empty() ? 0.0 : sum / double(pss.size()),
                pss.empty() ? 0.0 : *std::max_element(pss.begin(), pss.end()), server_pss);
    std::printf("server exit status:        %d\n", status);
    std::printf("fsync of 4 KiB there (%zu): p50 %.2f ms, p90 %.2f ms\n", fsyncs.size(),
                percentile(fsyncs, 0.5), percentile(fsyncs, 0.9));
    std::printf("the same every 0.1 s in the wave (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                wave_fsyncs.size(), percentile(wave_fsyncs, 0.5), percentile(wave_fsyncs, 0.99),
                wave_fsyncs.empty() ? 0.0
                                    : *std::max_element(wave_fsyncs.begin(), wave_fsyncs.end()));
    std::fflush(stdout);
    if (row != nullptr) {
        row->callers = callers;
        row->served = shared.served.load();
        row->server_cpu = server_cpu;
        row->nodes_cpu = nodes_cpu;
        row->store_cpu = store_cpu;
        row->nodes = nodes.size();
        row->pss_mean = pss.empty() ? 0.0 : sum / double(pss.size());
        row->pss_max = pss.empty() ? 0.0 : *std::max_element(pss.begin(), pss.end());
        row->wave = shared.latencies;
        row->steady = shared.steady;
        row->fsyncs = fsyncs;
        row->wave_fsyncs = wave_fsyncs;
    }
    return shared.served.load() == callers;
}
