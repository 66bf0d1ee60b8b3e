// The door's start as the host's caller waits for it: from the start of
// `pelorand door DROPFILE` to the first paint of the form, beside the same
// for `pelorand local --record FILE` over the same system directory, each
// on a pty of 80 x 25 whose terminal answers the door's cursor requests at
// once.  Both include the editor's own calibration second; the door's
// extra is the drop file, the probe and the door profile.
//
// A plain program: the program next to the bench folder, or the one given
// as the first argument; the runs as the second (default 10 of each,
// taken in turns).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pty_program.h"

namespace {

using Clock = std::chrono::steady_clock;

// The form stands once its last switch is drawn.
constexpr const char* FORM_DONE = "Avatar/plus";

// Runs `argv` on a pty until the form stands; the milliseconds from the
// fork, or a negative number when it never came.  Every cursor request
// is answered at once, at column 1 (a UTF-8 terminal), as a terminal
// program does.
double until_form(const std::vector<std::string>& argv, const std::string& home) {
    int fd = -1;
    Clock::time_point start = Clock::now();
    pid_t pid = start_on_pty(argv, home, &fd);
    std::string seen;
    size_t answered = 0;
    double took = -1;
    while (std::chrono::duration<double>(Clock::now() - start).count() < 20) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
        for (size_t at; (at = seen.find("\x1b[6n", answered)) != std::string::npos;) {
            answered = at + 4;
            ssize_t w = write(fd, "\x1b[1;1R", 6);
            (void)w;
        }
        if (seen.find(FORM_DONE) != std::string::npos) {
            took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double highest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = bench_program(argc, argv);
    int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    char pattern[] = "/tmp/pelorand-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string home = dir + "/system";
    std::string record = dir + "/bench.rec";
    write_bench_caller(record);
    std::string drop = dir + "/DOOR32.SYS";
    std::ofstream(drop, std::ios::binary)
        << "0\r\n0\r\n38400\r\nBench Host 1.0\r\n42\r\nBench Caller\r\nBench\r\n110\r\n45\r\n1\r\n"
           "3\r\n";
    std::vector<std::string> door = {binary, "door", drop, "--board", "Bench Board"};
    std::vector<std::string> local = {binary, "local", "--record", record};
    // The first door run makes the system and the profile: both runs then
    // find the same directory, as every run after a board's first does.
    if (until_form(door, home) < 0) {
        std::fprintf(stderr, "the door's form did not come up\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::vector<double> door_ms, local_ms;
    for (int i = 0; i < runs; ++i) {
        double d = until_form(door, home);
        double l = until_form(local, home);
        if (d < 0 || l < 0) {
            std::fprintf(stderr, "a form did not come up (run %d)\n", i + 1);
            std::filesystem::remove_all(dir);
            return 1;
        }
        door_ms.push_back(d);
        local_ms.push_back(l);
    }
    std::printf("start to the form's first paint, %d runs each, taken in turns\n", runs);
    std::printf("  %-28s median %7.1f ms   highest %7.1f ms\n", "pelorand local --record",
                median(local_ms), highest(local_ms));
    std::printf("  %-28s median %7.1f ms   highest %7.1f ms\n", "pelorand door DOOR32.SYS",
                median(door_ms), highest(door_ms));
    std::printf("  the door above local: %+.1f ms (median)\n", median(door_ms) - median(local_ms));
    std::filesystem::remove_all(dir);
    return 0;
}
