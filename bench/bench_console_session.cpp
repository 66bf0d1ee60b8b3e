// The console session as a caller feels it, measured on a pty:
//   idle CPU   CPU time of a session waiting 10 s in the main list
//   latency    from writing a key to the first byte of the screen's answer
//   footer     the time between two footer frames while nothing is typed
//   lone ESC   from writing ESC to the first byte of the wipe
// Everything is counted from the first key read, once the main screen is
// drawn, so that the calibration's second of output does not count.
//
// A plain program: it starts `pelorand local --record FILE` (the program
// next to the bench folder, or the one given as the first argument) on a
// pty of 80 x 25.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pty_program.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Session {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;  // everything the session sent

    // Reads what is there within `timeout_ms`; returns the bytes read.
    size_t read_for(int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return 0;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        seen.append(buf, size_t(n));
        return size_t(n);
    }
    // Reads until nothing comes for `quiet_ms`.
    void drain(int quiet_ms) {
        while (read_for(quiet_ms) > 0) {
        }
    }
    bool wait_for(const std::string& text, int timeout_ms) {
        auto start = Clock::now();
        while (ms_since(start) < timeout_ms) {
            if (seen.find(text) != std::string::npos) return true;
            read_for(50);
        }
        return seen.find(text) != std::string::npos;
    }
    void type(const std::string& bytes) const {
        ssize_t ignored = write(fd, bytes.data(), bytes.size());
        (void)ignored;
    }
    // CPU time of the session so far, in seconds (the scheduler's count in
    // nanoseconds: clock ticks are far too coarse for a mostly idle process).
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
        long long on_cpu_ns = 0;
        stat >> on_cpu_ns;
        return double(on_cpu_ns) / 1e9;
    }
};

Session start(const std::string& binary, const std::string& record, const std::string& home) {
    Session s;
    s.pid = start_on_pty({binary, "local", "--record", record}, home, &s.fd);
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p / 100.0 * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = bench_program(argc, argv);
    char pattern[] = "/tmp/pelorand-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string record = dir + "/bench.rec";
    write_bench_caller(record, "secret");

    Session s = start(binary, record, dir + "/no-system");
    // The main screen, drawn after the calibration and the wipe; the first
    // key is read right after it.
    if (!s.wait_for("Avatar/plus", 20000)) {
        std::fprintf(stderr, "the main screen did not come up\n");
        kill(s.pid, SIGTERM);
        std::filesystem::remove_all(dir);
        return 1;
    }
    s.drain(300);

    // (d) footer cadence and (b) idle CPU, over the same ten seconds.
    std::vector<double> frames;  // times of output bursts, ms
    auto idle_start = Clock::now();
    double cpu_before = s.cpu_seconds();
    double last_burst = -1000;
    while (ms_since(idle_start) < 10'000) {
        if (s.read_for(20) > 0) {
            double t = ms_since(idle_start);
            if (t - last_burst > 100) frames.push_back(t);  // one frame's writes belong together
            last_burst = t;
        }
    }
    double idle_cpu = s.cpu_seconds() - cpu_before;
    double idle_wall = ms_since(idle_start) / 1000.0;
    std::vector<double> gaps;
    for (size_t i = 1; i < frames.size(); ++i) gaps.push_back((frames[i] - frames[i - 1]) / 1000.0);

    // (c) key to screen: Down and Up move the bar and redraw two labels.
    std::vector<double> latencies;
    for (int i = 0; i < 1000; ++i) {
        s.drain(2);
        auto t = Clock::now();
        s.type(i % 2 == 0 ? "\x1b[B" : "\x1b[A");
        if (s.read_for(1000) == 0) continue;
        latencies.push_back(ms_since(t));
        s.drain(5);
    }

    // (e) lone ESC: right after a footer frame, so no frame is due while it
    // waits.  A host whose polls ran ahead to the next frame holds that
    // frame, and sends it as soon as a key comes: the wipe is the first
    // output that goes home to the top row.
    s.drain(100);
    while (s.read_for(4000) == 0) {
    }
    s.drain(50);
    auto esc = Clock::now();
    s.type("\x1b");
    double esc_ms = -1;
    size_t from = s.seen.size();
    while (ms_since(esc) < 2000) {
        if (s.read_for(2000) == 0) break;
        if (s.seen.find("\x1b[H", from) != std::string::npos) {
            esc_ms = ms_since(esc);
            break;
        }
    }

    int status = 0;
    for (int i = 0; i < 100 && waitpid(s.pid, &status, WNOHANG) == 0; ++i) s.read_for(50);
    if (waitpid(s.pid, &status, WNOHANG) == 0) kill(s.pid, SIGTERM);
    close(s.fd);
    std::filesystem::remove_all(dir);

    std::printf("console session on a pty (from the first key read)\n");
    std::printf("  (b) idle CPU in the main list: %.4f%% of a core (%.4f s CPU in %.1f s)\n",
                100.0 * idle_cpu / idle_wall, idle_cpu, idle_wall);
    std::printf("  (c) key to screen: p50 %.3f ms, p99 %.3f ms, max %.3f ms over %zu keys\n",
                percentile(latencies, 50), percentile(latencies, 99), percentile(latencies, 100),
                latencies.size());
    if (gaps.empty()) {
        std::printf("  (d) footer cadence: fewer than two frames seen\n");
    } else {
        std::printf("  (d) footer cadence: a frame every %.2f s (min %.2f s, max %.2f s, %zu gaps)\n",
                    percentile(gaps, 50), percentile(gaps, 0), percentile(gaps, 100), gaps.size());
    }
    std::printf("  (e) lone ESC recognised after %.1f ms\n", esc_ms);
    return 0;
}
