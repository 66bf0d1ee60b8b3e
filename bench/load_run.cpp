/*
 * Puts a `pelorand serve` of its own under many simultaneous logins and measures how fast keys are
 * echoed, what CPU and memory the processes take and how long an fsync lasts. A LoadServer makes a
 * system in /tmp, adds the users and starts the server; run_load() then gives each LoadCaller a
 * thread. The threads and run_load() meet in one Shared: callers report that they wait in the main
 * list, run_load() measures while they stay there, then releases them. A benchmark reads its
 * options first, then calls prepare_for_callers(), and only then builds the LoadServer, whose
 * ports the callers need. Results come back as a LoadRow for print_load_table().
 */
#include "bench/load_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "system/system_config.h"
#include "system/system.h"
#include "system/user_store.h"

// ------------------------------------------------------------- one caller

void LoadCaller::send(const std::string& data) {
    // A failed write is remembered in closed_, and later sends do nothing. The caller gets no
    // error here; it learns of it when its next wait fails or from closed().
    if (!closed_ && !write(data)) closed_ = true;
}

// Called from a transport's read() with the bytes it received. They are appended one at a time and
// the end of data_ is checked after each, so a cursor position query split over two reads
// ("\x1b[6", then "n") is still seen, and each query is answered once. The answer is row 1, column
// 1, whatever was drawn before.
void LoadCaller::arrived(std::string_view bytes) {
    for (char c : bytes) {
        data_ += c;
        if (data_.size() >= 4 && data_.compare(data_.size() - 4, 4, "\x1b[6n") == 0) {
            send("\x1b[1;1R");
        }
    }
}

// The transports' read() returns true when nothing came within ms, so a quiet line stays open;
// false means the connection is gone.
void LoadCaller::pump(int ms) {
    if (!closed_ && !read(ms)) closed_ = true;
}

// Goes through the prompts in order, at most 15 s for each. The name and password come from the
// same two functions that make_system() used for the user with this index, so the index must be
// below the number of callers the server was made for. On failure `why` names the step that was
// missing.
bool LoadCaller::answer_login(int index, std::string& why) {
    if (!wait_for("Name:", 15000)) return (why = "no name prompt", false);
    send(load_user_name(index) + "\r");
    if (!wait_for("Password:", 15000)) return (why = "no password prompt", false);
    send(load_user_password(index) + "\r");
    if (!wait_for("Your choice", 15000)) return (why = "no menu", false);
    return true;
}

// Searches from seen_, not from the start, so a prompt already matched is not taken again: if
// "Your choice" (11 bytes) was found at 400, the next search begins at 411. Text that arrived
// before the call still counts. On failure seen_ stays where it was.
bool LoadCaller::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = LoadClock::now() + std::chrono::milliseconds(timeout_ms);
    // The text is looked for before closed_ is checked, so words that came just ahead of the
    // hang-up are still found.
    while (data_.find(text, seen_) == std::string::npos) {
        if (closed_ || LoadClock::now() > deadline) return false;
        pump(50);
    }
    seen_ = data_.find(text, seen_) + text.size();
    return true;
}

// Reads until nothing has arrived for quiet_ms. The guard ends it after 1000 pumps, so a screen
// that keeps changing cannot hold a caller here for good.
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

// Times a key from its sending to the first byte that arrives afterwards, whatever that byte is.
// Hence the settle() first: late output of the key before would otherwise pass for this key's
// echo. With no byte within 1 s, or on a closed line, the result is -1, which the printing
// functions count as a lost key and keep out of the percentiles.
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

// Goes on reading while it waits, because the end of the connection is noticed through a read.
bool LoadCaller::wait_closed(int timeout_ms) {
    auto deadline = LoadClock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed_ && LoadClock::now() < deadline) pump(50);
    return closed_;
}

// The last 120 bytes received, for a failure message. Bytes outside printable ASCII become dots,
// so that escape sequences do not act on the terminal that shows the report.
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

// One path for the whole process: take_load_options() stores it, load_program() fills it in on
// first use when no option did. The reference stays valid until the program ends.
std::string& program_override() {
    static std::string path;
    return path;
}

// How long the CPU of the waiting nodes is counted: --window, else 10 s
// (two footer frames of every caller).
int& window_seconds() {
    static int seconds = 10;
    return seconds;
}

// Sets `key = value` in the first line that holds the key.
void set_config(std::string& config, const std::string& key, const std::string& value) {
    // The newline in front ties the key to the start of a line, so "nodes" does not match inside a
    // longer key. In "\nnodes = 8\n" at is 0 and end is 10, so the 9 characters from 1 on are
    // replaced and both newlines stay. A key that is not there leaves the text as it was, without
    // a word.
    size_t at = config.find("\n" + key + " = ");
    if (at == std::string::npos) return;
    size_t end = config.find('\n', at + 1);
    config.replace(at + 1, end - at - 1, key + " = " + value);
}

// Sets `key = value` where `key = old` stands; false when it does not.
bool replace_config(std::string& config, const std::string& at, const std::string& with) {
    size_t where = config.find(at);
    if (where == std::string::npos) return false;
    config.replace(where, at.size(), with);
    return true;
}

// `key` has to include the colon, as in "MemTotal:". The getline takes the rest of the line, since
// some lines have a unit after the number and others do not. 0 means the key was not found.
long meminfo_kib(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    long value = 0;
    while (in >> name >> value) {
        if (name == key) return value;
        std::string unit;
        std::getline(in, unit);
    }
    return 0;
}

}  // namespace

// Takes the two options out of args together with their values, wherever they stand, so that the
// benchmarks can go on to read their own arguments by position.
bool take_load_options(std::vector<std::string>& args, std::string& why) {
    for (size_t i = 0; i < args.size();) {
        if (args[i] != "--program" && args[i] != "--window") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            why = args[i] == "--program" ? "--program needs the path of a pelorand"
                                         : "--window needs a number of seconds";
            return false;
        }
        const std::string& value = args[i + 1];
        if (args[i] == "--program") {
            std::error_code ec;
            // The path is made absolute and must exist and be executable now, so that a mistyped
            // name is refused before a system is made.
            std::filesystem::path path = std::filesystem::canonical(value, ec);
            if (ec || ::access(path.c_str(), X_OK) != 0) {
                return (why = "--program " + value + ": no program there", false);
            }
            program_override() = path.string();
        } else {
            char* end = nullptr;
            long seconds = std::strtol(value.c_str(), &end, 10);
            // Refuses an empty value, trailing text such as "10s", and anything outside 1 to 600.
            // A number too large for long comes back from strtol as the largest long and fails the
            // range check too.
            if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 600) {
                return (why = "--window " + value + ": 1 to 600 seconds", false);
            }
            window_seconds() = int(seconds);
        }
        // `value` refers into args, so the erase comes last. i is not advanced: the argument after
        // the pair has moved to this position.
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    }
    return true;
}

const std::string& load_program() {
    if (program_override().empty()) {
        // The bench sits in build/bench/, pelorand in build/.
        program_override() =
            (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "pelorand")
                .string();
    }
    return program_override();
}

bool prepare_for_callers(int callers, std::string& why) {
    // Checked before the sum below, which needs a small positive count. With the 8 spare nodes,
    // 991 callers make 999 nodes.
    if (callers < 1 || callers > MAX_LOAD_CALLERS) {
        why = std::to_string(callers) + " callers: one front end takes 1 to " +
              std::to_string(MAX_LOAD_CALLERS) + " (its nodes are the callers and 8 more, at most 999)";
        return false;
    }
    // A socket for each caller here, and the server's for each node (its
    // connection and its report), with room for the rest.
    rlim_t needed = rlim_t(3 * callers + 256);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return (why = "cannot read the open-files limit", false);
    // The limit is only ever raised. The counts 50, 100, 200 and 400 need 406, 556, 856 and 1456
    // files, so with a soft limit of 1024 only the last one changes it. The server inherits the
    // raised limit, as it is forked from this process afterwards.
    if (limit.rlim_cur >= needed) return true;
    // An ordinary process can raise its soft limit no further than the hard one, so this case is
    // told apart here, with the figures the user needs.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        why = std::to_string(callers) + " callers need " + std::to_string(needed) +
              " open files; the hard limit is " + std::to_string(limit.rlim_max) +
              " (ulimit -Hn)";
        return false;
    }
    limit.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = "cannot raise the open-files limit to " + std::to_string(needed) + ": " +
              std::strerror(errno);
        return false;
    }
    std::printf("open-files limit raised to %lu for %d callers\n", (unsigned long)needed, callers);
    return true;
}

std::string machine_line() {
    double load[3] = {0, 0, 0};
    // A result other than 3 means not all averages were given; the line then shows -1.00 for each.
    if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
    char text[256];
    std::snprintf(text, sizeof text,
                  "machine: %u cores, %.1f GiB of memory (%.1f GiB available), load average "
                  "%.2f %.2f %.2f",
                  std::thread::hardware_concurrency(), double(meminfo_kib("MemTotal:")) / 1048576.0,
                  double(meminfo_kib("MemAvailable:")) / 1048576.0, load[0], load[1], load[2]);
    return text;
}

// An upper estimate from which make_system() derives how long callers may stay idle and on line.
// 200 callers over 20 s with the default window give 20 + 120 + 2 + 10 + 5 + 30 + 20 = 207 s. A
// longer wait added to run_load() or caller_steps() belongs in this sum too.
int load_run_seconds(int callers, int spread_seconds) {
    // The wave and the wait for its last callers, the window, the keys
    // while all wait (5 s spread), and each caller's way out.
    return spread_seconds + 120 + 2 + window_seconds() + 5 + 30 + callers / 10;
}

// Makes the system completely before the server starts on it. A server that does not come up is
// not reported by an exception: its lines have no port, which the benchmarks check before they
// call run_load().
LoadServer::LoadServer(int callers, const std::map<std::string, std::string>& lines,
                       const std::string& store_url, const std::string& password_file,
                       int run_seconds) {
    char tmpl[] = "/tmp/pelorand-load-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot make a directory in /tmp");
    dir_ = tmpl;
    // The destructor does not run for an object whose constructor threw, so the directory is
    // removed here.
    try {
        make_system(callers, store_url, password_file, run_seconds);
    } catch (...) {
        std::filesystem::remove_all(dir_);
        throw;
    }
    start(lines);
}

void LoadServer::make_system(int callers, const std::string& store_url,
                             const std::string& password_file, int run_seconds) {
    const std::string& pelorand = load_program();
    std::string init = "echo sysop-pw | " + pelorand + " --system " + dir_ +
                       " init --sysop Sysop --password-stdin > /dev/null";
    if (std::system(init.c_str()) != 0) throw std::runtime_error(pelorand + " init failed");
    // The copy comes before the configuration is changed to name the database, while the system
    // still uses the store that init made.
    if (!store_url.empty()) {
        // The new system's store (its sysop) into the empty database, which
        // makes the schema there.
        std::string copy = pelorand + " --system " + dir_ + " store copy --to '" + store_url +
                           "' --password-file '" + password_file + "' > /dev/null";
        if (std::system(copy.c_str()) != 0) throw std::runtime_error("store copy failed");
    }
    {
        std::string path = dir_ + "/pelorand.toml";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        // Nodes, connections per address and logins at once all get the same room, the callers and
        // 8 more, so that none of the three turns a caller away before the others would.
        set_config(config, "nodes", std::to_string(callers + 8));
        // Every caller comes from 127.0.0.1.
        set_config(config, "connections_per_address", std::to_string(callers + 8));
        set_config(config, "logins_at_once", std::to_string(callers + 8));
        // The web's callers here answer a ping only while they read, and
        // they wait in the list without reading for longer than a browser
        // would leave a ping unanswered.
        set_config(config, "idle_seconds", "3600");
        // Nobody is sent away while the run lasts: a caller waits without a
        // key for most of it, and the whole run may be longer than the
        // load users' daily time.
        int inactivity = std::min(32767, run_seconds + 600);
        // With run_seconds 207 this gives 207 / 60 + 60 = 63 minutes, and the inactivity limit
        // above is 807 s. Neither goes beyond 32767.
        int minutes = std::min(32767, std::max(60, run_seconds / 60 + 60));
        set_config(config, "inactivity_seconds", std::to_string(inactivity));
        // Both lines are matched together, so that the limit of another level with the same 60
        // minutes is not the one raised. Level 10 is what the load users are given below; the two
        // must change together. Without the row the run is refused, as callers could be sent away
        // in the middle of it.
        if (!replace_config(config, "level = 10\ntime_limit = 60\n",
                            "level = 10\ntime_limit = " + std::to_string(minutes) + "\n")) {
            throw std::runtime_error("pelorand.toml has no [[limits]] row for level 10 with "
                                     "time_limit = 60 to raise");
        }
        if (!store_url.empty()) {
            // The quotes are part of the value, since these two are strings in TOML; the settings
            // above are numbers.
            set_config(config, "url", "\"" + store_url + "\"");
            set_config(config, "password_file", "\"" + password_file + "\"");
        }
        // The stream is a temporary, so the file is flushed and closed when this statement ends.
        // It has to be complete before the threads below and the server open the system.
        std::ofstream(path) << config;
        std::printf("the run's configuration: nodes = %d, inactivity_seconds = %d, time_limit = %d"
                    " min for the callers' level\n",
                    callers + 8, inactivity, minutes);
    }
    {
        // Made on several threads, each with its own store: every hash
        // costs what a login's does.
        std::vector<std::thread> makers;
        std::mutex failed_mutex;
        std::string failed;
        // Half the hardware threads, but 1 to 8: 6 threads give 3 makers, 32 give 8, and an
        // unknown number, reported as 0, gives 1.
        unsigned ways = std::max(1u, std::min(8u, std::thread::hardware_concurrency() / 2));
        for (unsigned w = 0; w < ways; ++w) {
            makers.emplace_back([&, w] {
                try {
                    System system = open_system(dir_);
                    // Each maker steps by the number of makers, so no index is made twice and none
                    // is left out: with 4 makers and 10 callers, maker 1 adds users 1, 5 and 9.
                    for (int i = int(w); i < callers; i += int(ways)) {
                        UserRecord r;
                        r.name().assign(load_user_name(i));
                        r.set_level(10);
                        r.set_user_flags(0x000A);
                        system.store->add(r, load_user_password(i), std::time(nullptr));
                    }
                } catch (const std::exception& e) {
                    // An exception that left the thread would end the whole process. Its text is
                    // kept instead, the last one if several makers fail, and thrown again once all
                    // makers have been joined.
                    std::lock_guard<std::mutex> lock(failed_mutex);
                    failed = e.what();
                }
            });
        }
        for (auto& t : makers) t.join();
        if (!failed.empty()) throw std::runtime_error("making the load users: " + failed);
    }
}

// Starts the server with its standard output on a pipe and reads from that until every line that
// is on has named its port. It blocks until then, or until the output ends because the server has
// exited.
void LoadServer::start(const std::map<std::string, std::string>& lines) {
    const std::string& pelorand = load_program();
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {pelorand, "--system", dir_, "serve", "--quiet"};
        for (const auto& [line, address] : lines) args.insert(args.end(), {"--" + line, address});
        // These pointers lead into the strings of args, which must not change from here until
        // execv().
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(pelorand.c_str(), argv.data());
        // Reached only if execv() failed. _exit() leaves the copied stdio buffers unwritten, so
        // that the parent's pending output does not appear twice.
        _exit(127);
    }
    // If the parent kept this writing end, the pipe would never reach its end, and the loop below
    // would hang on a server that died early.
    close(out[1]);
    // Kept open until the destructor, because a server that prints later would fail on a pipe
    // without a reader. The stream below works on a duplicate, so that fclose() does not close
    // this one.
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

// The server has to be gone before its directory is removed. After run_load() it has been stopped
// already and pid_ is -1.
LoadServer::~LoadServer() {
    if (pid_ > 0) stop();
    if (out_ >= 0) close(out_);
    std::filesystem::remove_all(dir_);
}

// 0 stands for a line that is off or that the server never reported.
int LoadServer::port(const std::string& line) const {
    auto it = ports_.find(line);
    return it == ports_.end() ? 0 : it->second;
}

// Waits without a time limit for the server to end after SIGTERM. Setting pid_ to -1 makes a
// second call harmless: it neither signals nor waits for a pid that may belong to another process
// by then. The result is the exit status, or -1 if nothing was running or a signal ended it.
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
    // Direct children only. A process that ends between the listing and the reading gives an empty
    // line, has no parenthesis and is skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(uint8_t(name[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        // The name in parentheses may itself hold spaces and parentheses, so fields are counted
        // from the last one. "12 (a) b) S 7" leaves "S 7": the state, then the parent's pid.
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
    // Four zeros for a process that is gone, so that callers can index the result without checking
    // its size.
    if (close_paren == std::string::npos) return {0, 0, 0, 0};
    std::istringstream rest(line.substr(close_paren + 2));
    std::string field;
    // The text after the parenthesis begins with field 3, hence the start at 3.
    for (int i = 3; i <= 17; ++i) {
        rest >> field;
        if (i >= 14) times.push_back(std::stol(field));
    }
    return times;
}

// PSS divides each shared page among the processes that map it, so figures of many nodes can be
// averaged or added without counting common pages again for each. -1 means that it could not be
// read; run_load() leaves such a node out.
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

// What the caller threads and run_load() share. The mutex guards the members that change during
// the run, apart from `served`, which is atomic; `callers` is set before the first thread starts.
// The one condition variable serves both directions: callers announce `waiting`, run_load()
// announces `release` and `stop`.
struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int waiting = 0;  // callers in the main list
    bool release = false;
    bool stop = false;  // the run could not be made: callers not yet started do not start
    std::vector<double> latencies;  // during the wave of logins
    std::vector<double> steady;     // once every caller is in, spread out
    int callers = 0;
    std::vector<std::string> failures;
    std::atomic<int> served{0};
};

void caller_steps(LoadCaller& c, int index, Shared& shared);

// A caller's run; whatever goes wrong in it is a caller not served, named
// with why, never the end of the benchmark.
void caller_thread(LoadCaller& c, int index, LoadClock::time_point start, Shared& shared) {
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        // Used as a sleep until this caller's turn that `stop` can cut short. At the start time it
        // returns the value of `stop`, so false means go ahead.
        if (shared.cv.wait_until(lock, start, [&] { return shared.stop; })) return;
    }
    try {
        caller_steps(c, index, shared);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.failures.push_back("caller " + std::to_string(index) + ": " + e.what());
    }
}

void caller_steps(LoadCaller& c, int index, Shared& shared) {
    // Keeps a caller from being added to `waiting` twice. One that fails before the list is added
    // by fail(), so that run_load() does not wait in vain for it; one that fails later has been
    // added already.
    bool counted = false;  // among the callers waiting in the list, or given up
    auto fail = [&](const std::string& what) {
        // fail() takes the mutex itself, so it must not be called with the mutex held.
        std::lock_guard<std::mutex> lock(shared.mutex);
        // The host's last words, where it ended the call.
        shared.failures.push_back("caller " + std::to_string(index) + ": " + what +
                                  (c.closed() ? " (the line closed)" : "") + " [" + c.tail() +
                                  "]");
        if (!counted) ++shared.waiting;  // do not hold up the others
        counted = true;
        shared.cv.notify_all();
    };
    std::string why;
    if (!c.log_in(why)) return fail(why);
    c.send("P");
    if (!c.wait_for("Your Profile", 15000)) return fail("no editor");
    // Lets the editor finish its first screen, so that the first key is not timed against the
    // painting.
    c.settle(300);
    // Eight samples per caller, three moves, Enter, three letters and Enter, so 200 callers give
    // 1600. They are gathered here first, so that no caller waits for the shared lock between its
    // keys.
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
        counted = true;
        shared.cv.notify_all();
        // On line until the run says so, however long the wave takes: a
        // caller that left early would end its node inside the window.
        shared.cv.wait(lock, [&] { return shared.release; });
    }
    if (c.closed()) return fail("dropped while everyone waited");
    // The same keys again, with every other caller on line and waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000LL * index / shared.callers));
    // The sleep above spreads the callers over 5 s: number 100 of 200 begins after 2500 ms. Output
    // that gathered while the caller waited is read by the settle() in its first key_to_echo_ms(),
    // so it is not taken for an echo.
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
    // Counted only after the whole way, from login to the closed line; any earlier return leaves
    // the caller out, and run_load() then reports the run as not complete.
    ++shared.served;
}

void print_latencies(const char* what, const std::vector<double>& all) {
    std::vector<double> got;
    int lost = 0;
    for (double ms : all) {
        // Lost keys are marked -1. Left among the others they would sort first and lower the
        // percentiles.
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

// The first number in schedstat is the time spent on a CPU in nanoseconds. The clock ticks in stat
// would be too coarse for a node that mostly waits. -1 means the process is gone or the file
// cannot be read.
int64_t cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    int64_t on_cpu_ns = -1;
    if (!(in >> on_cpu_ns)) return -1;
    return on_cpu_ns;
}

// Field 22 of stat, the time the process started. Together with the pid it identifies a process
// even if the pid is used again; 0 means it could not be read.
uint64_t start_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream rest(line.substr(close_paren + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return std::stoull(field);
    }
    return 0;
}

// The CPU time, user and system, of children that have ended and been waited for. One that still
// runs is not in it, so a reader who wants both adds the live ones from children_of().
long reaped_children_ticks(pid_t pid) {
    std::vector<long> t = stat_times(pid);
    return t[2] + t[3];
}

// Takes its own copy because it sorts. The rank is rounded to the nearest sample, without
// interpolation: of 200 values p99 is index int(0.99 * 199 + 0.5) = 197, the third largest. An
// empty set gives 0, and has to return early as size() - 1 would wrap around.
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
    // Every round writes a new block at the end of the file, so that each fsync has something to
    // bring to the disk. `until` is asked before each round, so the probe ends at most one pause,
    // write and fsync after it turns true. A failed write ends the series with the samples taken
    // so far.
    for (int i = 0; i < times && !(until && until()); ++i) {
        if (i > 0) std::this_thread::sleep_for(gap);
        if (::pwrite(fd, block, sizeof block, off_t(i) * off_t(sizeof block)) != ssize_t(sizeof block)) {
            break;
        }
        // The clock starts after the write, so only the fsync is timed.
        auto start = LoadClock::now();
        ::fsync(fd);
        took.push_back(std::chrono::duration<double, std::milli>(LoadClock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.c_str());
    return took;
}

void print_load_table(const std::vector<LoadRow>& rows) {
    // `lost` is added to, not set: the two calls for a row share one counter, so the note in the
    // table covers the wave and the waiting phase together.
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
    // One row with a database figure is enough to add the column. Heading, separator and rows must
    // all follow this flag, or their cells no longer match.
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
    // What the figures leave out, said under them.
    for (const LoadRow& r : rows) {
        if (r.nodes_ended > 0) {
            std::printf("%d callers: %zu nodes ended within the CPU window and are not counted\n",
                        r.callers, r.nodes_ended);
        }
        if (r.dropped.empty()) continue;
        std::printf("%d callers: %zu dropped\n", r.callers, r.dropped.size());
        for (const std::string& why : r.dropped) std::printf("  %s\n", why.c_str());
    }
    std::printf("%s\n", machine_line().c_str());
}

namespace {

// The processes of one side of the CPU window: each with its start, so that
// a pid given to another process in between is not taken for the same.
struct Counted {
    pid_t pid;
    uint64_t start;
    int64_t ns;
};

std::vector<Counted> count_cpu(const std::vector<pid_t>& pids) {
    std::vector<Counted> counted;
    for (pid_t p : pids) {
        uint64_t start = start_ticks(p);
        int64_t ns = cpu_ns(p);
        // A process that ended before both values were read is left out, so every entry has a
        // valid start and reading for cpu_between() to compare with.
        if (start != 0 && ns >= 0) counted.push_back({p, start, ns});
    }
    return counted;
}

// The CPU the processes alive at both ends used in between; `ended` the
// number of those at the start that were gone at the end.
int64_t cpu_between(const std::vector<Counted>& before, size_t* alive, size_t* ended) {
    int64_t sum = 0;
    size_t both = 0, gone = 0;
    for (const Counted& c : before) {
        int64_t ns = cpu_ns(c.pid);
        // No reading, or the same pid with another start time, means the process counted before
        // has ended. What it used within the window is unknown and is not added.
        if (ns < 0 || start_ticks(c.pid) != c.start) {
            ++gone;
            continue;
        }
        ++both;
        sum += ns - c.ns;
    }
    if (alive != nullptr) *alive = both;
    if (ended != nullptr) *ended = gone;
    return sum;
}

}  // namespace

// The whole course of one run: callers log in spread over `spread` seconds, all wait, CPU and
// memory are read, all are released, and the server is stopped. The server must be running and
// made for at least this many callers; it cannot be used for a second run.
bool run_load(LoadServer& server, int callers, int spread,
              const std::function<std::unique_ptr<LoadCaller>(int index)>& make_caller,
              LoadRow* row) {
    std::printf("%s (at the start)\n", machine_line().c_str());
    // The disk as the store finds it in this run.
    std::vector<double> fsyncs = fsync_ms(server.dir(), 40);
    // The threads hold references to this and to the callers in `each`, so they are joined before
    // either goes away, also where starting one of them fails.
    Shared shared;
    shared.callers = callers;
    std::vector<std::unique_ptr<LoadCaller>> each;
    for (int i = 0; i < callers; ++i) each.push_back(make_caller(i));
    // A little ahead, so that threads can be made before the first login is due.
    auto start = LoadClock::now() + std::chrono::milliseconds(200);
    std::vector<std::thread> threads;
    // The flags change under the mutex, so that a caller about to wait cannot miss the wake-up.
    // `release` frees those in the list; `stop` also keeps those whose turn has not come from
    // starting.
    auto release = [&](bool stop) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.release = true;
        shared.stop = shared.stop || stop;
        shared.cv.notify_all();
    };
    try {
        for (int i = 0; i < callers; ++i) {
            // With 200 callers over 20 s, caller 50 starts at 20 * 1000 * 50 / 200 = 5000 ms and
            // the last one at 19900 ms.
            auto at = start + std::chrono::milliseconds(int64_t(spread) * 1000 * i / callers);
            threads.emplace_back(caller_thread, std::ref(*each[size_t(i)]), i, at,
                                 std::ref(shared));
        }
    } catch (const std::exception& e) {
        // Every caller that started is let go before the run ends.
        release(true);
        for (auto& t : threads) t.join();
        throw std::runtime_error("no thread for caller " + std::to_string(threads.size()) +
                                 " of " + std::to_string(callers) + ": " + e.what());
    }
    // The disk as the store finds it while the callers log in and save:
    // other writers on the same file system make every fsync wait too.
    std::atomic<bool> wave_over{false};
    std::vector<double> wave_fsyncs;
    std::thread probe([&] {
        std::this_thread::sleep_until(start);
        // A million rounds with 0.1 s between them would last more than a day, so in practice
        // wave_over ends the series.
        wave_fsyncs = fsync_ms(server.dir(), 1 << 20, std::chrono::milliseconds(100),
                               [&] { return wave_over.load(); });
    });
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        // When the time is up the run goes on with the callers there are. The line printed here
        // tells the reader that the figures below belong to an incomplete crowd.
        if (!shared.cv.wait_for(lock, std::chrono::seconds(spread + 120),
                                [&] { return shared.waiting >= callers; })) {
            std::printf("the wave was not over after %d s: %d of %d callers waiting\n",
                        spread + 120, shared.waiting, callers);
        }
    }
    wave_over = true;
    // wave_fsyncs is written by the probe without a lock, so it may be read only after this join.
    probe.join();
    // Everyone waits in the main list now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Only processes on line at both ends of the window count: one that
    // ended in it has no second reading, one that began has no first.
    std::vector<Counted> nodes = count_cpu(children_of(server.pid()));
    std::vector<pid_t> store_pids;
    // PostgreSQL works in child processes, one per connection and some in the background, so these
    // are counted along with the main process.
    if (server.store_pid() > 0) {
        store_pids = children_of(server.store_pid());
        store_pids.push_back(server.store_pid());
    }
    std::vector<Counted> store = count_cpu(store_pids);
    std::vector<Counted> server_side = count_cpu({server.pid()});
    auto window_start = LoadClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window_seconds()));
    size_t nodes_alive = 0, nodes_ended = 0, server_alive = 0, store_alive = 0;
    int64_t server_ns = cpu_between(server_side, &server_alive, nullptr);
    int64_t nodes_ns = cpu_between(nodes, &nodes_alive, &nodes_ended);
    int64_t store_ns = cpu_between(store, &store_alive, nullptr);
    size_t nodes_now = children_of(server.pid()).size();
    double window = std::chrono::duration<double>(LoadClock::now() - window_start).count();
    // Relative to one core and to the time that really passed, not the time asked for: 250,000,000
    // ns in 10 s are 2.5 %. Nodes on several cores can add up to more than 100 %.
    auto percent = [&](int64_t ns) { return 100.0 * double(ns) / 1e9 / window; };
    double server_cpu = percent(server_ns);
    double nodes_cpu = percent(nodes_ns);
    double cpu_percent = server_cpu + nodes_cpu;
    // -1 says that no database was counted, which print_load_table() tells apart from a database
    // that used nothing.
    double store_cpu = store.empty() ? -1.0 : percent(store_ns);
    long server_pss = pss_kib(server.pid());
    std::vector<double> pss;
    for (const Counted& c : nodes) {
        long kib = pss_kib(c.pid);
        if (kib > 0) pss.push_back(double(kib));
    }
    // Only now, as the nodes end once their callers leave: all readings of nodes have to be taken
    // before this.
    release(false);
    for (auto& t : threads) t.join();
    // The callers go before the server is stopped, which closes connections that a failed caller
    // left open.
    each.clear();
    int status = server.stop();

    std::printf("callers served:            %d of %d\n", shared.served.load(), callers);
    if (!shared.failures.empty()) {
        std::printf("callers dropped:           %zu\n", shared.failures.size());
        for (const std::string& failure : shared.failures) std::printf("  %s\n", failure.c_str());
    }
    print_latencies("key-to-echo in the login wave", shared.latencies);
    print_latencies("key-to-echo, all on line", shared.steady);
    if (server_alive == 0) std::printf("the server ended within the CPU window\n");
    std::printf("CPU, %zu nodes waiting:   %.2f%% of a core (server and nodes, %.0f s; nodes on "
                "line at both ends; %zu ended within it, %zu on line at its end)\n",
                nodes_alive, cpu_percent, window, nodes_ended, nodes_now);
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
    std::printf("%s (at the end)\n", machine_line().c_str());
    std::fflush(stdout);
    if (row != nullptr) {
        row->callers = callers;
        row->served = shared.served.load();
        row->server_cpu = server_cpu;
        row->nodes_cpu = nodes_cpu;
        row->store_cpu = store_cpu;
        row->nodes = nodes_alive;
        row->nodes_ended = nodes_ended;
        row->dropped = shared.failures;
        row->pss_mean = pss.empty() ? 0.0 : sum / double(pss.size());
        row->pss_max = pss.empty() ? 0.0 : *std::max_element(pss.begin(), pss.end());
        row->wave = shared.latencies;
        row->steady = shared.steady;
        row->fsyncs = fsyncs;
        row->wave_fsyncs = wave_fsyncs;
    }
    // A run counts as good only if every caller went the whole way, no node ended within the CPU
    // window and the server was the same process at both ends of it. Otherwise the figures are
    // still printed and kept in the row.
    return shared.served.load() == callers && nodes_ended == 0 && server_alive == 1;
}

int run_one_line_load(std::vector<std::string> args, const OneLineLoad& load,
                      const std::function<void(LoadServer&, int port, int count)>& alone,
                      const std::function<std::unique_ptr<LoadCaller>(int port, int index)>&
                          make_caller) {
    std::string why;
    if (!take_load_options(args, why)) {
        std::fprintf(stderr, "%s: %s\n", load.program, why.c_str());
        return 2;
    }
    // Text that is no number becomes 0 here and is refused by prepare_for_callers(); the spread
    // and the count are raised to their lowest values, 1 and 0, instead.
    int callers = args.size() > 0 ? std::atoi(args[0].c_str()) : 100;
    int spread = std::max(1, args.size() > 1 ? std::atoi(args[1].c_str()) : 20);
    int count = std::max(0, args.size() > 2 ? std::atoi(args[2].c_str()) : load.alone_count);
    if (!prepare_for_callers(callers, why)) {
        std::fprintf(stderr, "%s: %s\n", load.program, why.c_str());
        return 2;
    }
    std::printf("program %s\n", load_program().c_str());
    std::map<std::string, std::string> lines = {{"telnet", "off"}, {"ssh", "off"}, {"web", "off"}};
    // Port 0 lets the system choose a free port, which the server reports and port() returns. The
    // other lines stay off, so their work is not in the figures.
    lines[load.line] = "127.0.0.1:0";
    LoadServer server(callers, lines, "", "", load_run_seconds(callers, spread));
    std::printf("system in %s, %d %s callers over %d s\n", server.dir().c_str(), callers,
                load.callers, spread);
    int port = server.port(load.line);
    if (!server.started() || port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    // Runs before any caller exists, so its figures are not mixed with those of the logins.
    alone(server, port, count);
    LoadRow row;
    bool all = run_load(server, callers, spread, [&make_caller, port](int index) {
        return make_caller(port, index);
    }, &row);
    // The same table as the other lines' benchmarks print, for the curve.
    std::printf("\n");
    print_load_table({row});
    return all ? 0 : 1;
}

// Returns what `run` returns, where 2 stands for refused arguments, or 1 after an exception.
// Catching it here makes sure that the stack is unwound, so that a LoadServer in use stops its
// server and removes its directory.
int load_main(const char* program, int argc, char** argv,
              int (*run)(std::vector<std::string> args)) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // What was printed so far goes out before the error message, so that the two appear in
        // order.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
