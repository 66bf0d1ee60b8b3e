// The load benchmark of `pelorand serve`, whatever line its callers use:
// a system with one user per caller, the server, and the run.  Each
// caller logs in, opens the editor, moves the bar, types into a field,
// waits in the main list with everyone else, moves the bar again and
// leaves.  Measured: callers served, key-to-echo latency (from sending a
// key to the first byte back) during the wave of logins and once everyone
// waits, the CPU of the server and all its nodes while every caller waits,
// and the memory (PSS) of each node.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using LoadClock = std::chrono::steady_clock;

// One caller: what arrives is kept as text; cursor-position requests are
// answered like a UTF-8 terminal (the same column twice).
class LoadCaller {
public:
    virtual ~LoadCaller() = default;

    // Connects and logs in, up to the host's main menu; false with the
    // reason in `why`.
    virtual bool log_in(std::string& why) = 0;

protected:
    // The host's own login: the load user's name and password at its
    // prompts, up to the main menu.
    bool answer_login(int index, std::string& why);

public:

    void send(const std::string& data);
    bool wait_for(const std::string& text, int timeout_ms);
    // Waits until nothing has come for `quiet_ms`.
    void settle(int quiet_ms);
    // Sends a key and measures until the first byte comes back; -1 when
    // none came within a second.
    double key_to_echo_ms(const std::string& key);
    bool wait_closed(int timeout_ms);
    bool closed() const { return closed_; }
    // The tail of what arrived, printable, for a failure message.
    std::string tail() const;

protected:
    // The line's own writing and reading: false when the line is gone.
    virtual bool write(const std::string& data) = 0;
    // Waits up to `ms` for bytes and hands them to arrived().
    virtual bool read(int ms) = 0;
    void arrived(std::string_view bytes);

private:
    void pump(int ms);

    bool closed_ = false;
    std::string data_;
    size_t seen_ = 0;
};

// How many callers one front end takes: `[system] nodes` is set to the
// callers and 8 more, and the configuration takes at most 999 nodes.
inline constexpr int MAX_LOAD_CALLERS = 991;

// What every load benchmark's command line starts with: `--program PATH`
// runs that pelorand instead of the one beside the bench folder, so that
// two builds are measured one after the other with the same bench;
// `--window SECONDS` counts the waiting nodes' CPU that long (10 s, two
// footer frames, unless said).  Takes the options out of `args`; false,
// with the reason, for a bad one.
bool take_load_options(std::vector<std::string>& args, std::string& why);
// The program the load server runs.
const std::string& load_program();

// Refuses a count of callers one front end cannot take, and raises the
// open-files limit for that many sockets (the server and its nodes inherit
// it); false, with the reason (the number needed), when it cannot.
bool prepare_for_callers(int callers, std::string& why);

// The machine, for the line beside the figures: cores, memory, load.
std::string machine_line();

// The name and password of load user `index`.
std::string load_user_name(int index);
std::string load_user_password(int index);

// A system in a temporary directory with `callers` load users and nodes
// enough for them, and `pelorand serve` on it listening for each line
// ("telnet", "ssh", "web") at its address (port 0: a free one) or not at all
// ("off").
class LoadServer {
public:
    // With `store_url` (a postgresql:// URI) and its password file, the
    // users and nodes are kept there instead of in the directory.  The
    // configuration keeps every caller on line for `run_seconds` and
    // longer (no inactivity time-out, no time limit reached in it).
    // Throws std::runtime_error when the system cannot be made.
    LoadServer(int callers, const std::map<std::string, std::string>& lines,
               const std::string& store_url = "", const std::string& password_file = "",
               int run_seconds = 3600);
    ~LoadServer();
    LoadServer(const LoadServer&) = delete;
    LoadServer& operator=(const LoadServer&) = delete;

    bool started() const { return pid_ > 0 && !ports_.empty(); }
    // The port `serve` said the line listens on; 0 for none.
    int port(const std::string& line) const;
    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }
    // The database server's main process, whose processes' CPU is counted
    // beside the nodes'; 0 for none (SQLite works inside the nodes).
    void set_store_pid(pid_t pid) { store_pid_ = pid; }
    pid_t store_pid() const { return store_pid_; }
    // Stops the server with SIGTERM; its exit status.
    int stop();

private:
    void make_system(int callers, const std::string& store_url, const std::string& password_file,
                     int run_seconds);
    void start(const std::map<std::string, std::string>& lines);

    std::string dir_;
    pid_t pid_ = -1;
    pid_t store_pid_ = 0;
    int out_ = -1;
    std::map<std::string, int> ports_;
};

// The figures of one run.
struct LoadRow {
    int callers = 0;
    int served = 0;
    double server_cpu = 0, nodes_cpu = 0;  // percent of one core, all waiting
    double store_cpu = -1;                 // the database server's; -1: none
    size_t nodes = 0;                      // on line at both ends of the CPU window
    size_t nodes_ended = 0;                // ended within it (not counted)
    std::vector<std::string> dropped;      // callers not served, each with why
    double pss_mean = 0, pss_max = 0;      // KiB
    std::vector<double> wave, steady;      // key-to-echo, ms; -1: no echo
    std::vector<double> fsyncs;            // ms, of 4 KiB in the system directory
    std::vector<double> wave_fsyncs;       // the same, every 0.1 s during the wave
};

// Runs the callers (their logins spread over `spread_seconds`) and prints
// the figures, also into `row` when given; true when every caller was
// served.  Throws std::runtime_error for what keeps the run from being
// made (no thread for a caller), after every caller has ended.
bool run_load(LoadServer& server, int callers, int spread_seconds,
              const std::function<std::unique_ptr<LoadCaller>(int index)>& make_caller,
              LoadRow* row = nullptr);

// The run of a benchmark of one line alone ("ssh", "web"), whose command
// line is [--program PATH] [--window SECONDS] [callers] [spread seconds] [count alone]: first
// `alone` measures `count alone` of what the line does for a caller with
// no load (a handshake, a page), then `make_caller`'s callers log in over
// the spread, and the table the other lines' benchmarks print follows.
// The exit status: 0 when every caller was served.
struct OneLineLoad {
    const char* program;   // the benchmark's name, for its messages
    const char* line;      // the line served; the others are off
    const char* callers;   // the word for its callers in the heading
    int alone_count;       // `count alone` when none is given
};
int run_one_line_load(std::vector<std::string> args, const OneLineLoad& load,
                      const std::function<void(LoadServer&, int port, int count)>& alone,
                      const std::function<std::unique_ptr<LoadCaller>(int port, int index)>&
                          make_caller);

// A load benchmark's main: runs `run` on the arguments, and whatever goes
// wrong ends the run with a word and a status, never an abort.
int load_main(const char* program, int argc, char** argv,
              int (*run)(std::vector<std::string> args));

// An fsync of 4 KiB written into `dir`, `times` times, `gap` apart: the
// disk's part of every durable write, measured where the store is.  With
// `until`, no more once it says so.
std::vector<double> fsync_ms(const std::string& dir, int times,
                             std::chrono::milliseconds gap = std::chrono::milliseconds(0),
                             const std::function<bool()>& until = {});

// One table row per run: callers served, CPU, PSS, latencies, fsync; then
// every caller dropped, with why, and the machine.
void print_load_table(const std::vector<LoadRow>& rows);

// How long a run of `callers` logging in over `spread_seconds` lasts at
// most, for the configuration that keeps them on line.
int load_run_seconds(int callers, int spread_seconds);

// The server's nodes; a process's CPU so far, in nanoseconds (the
// scheduler's own count: a waiting node uses a few milliseconds in ten
// seconds, less than a clock tick), -1 once it is gone.
std::vector<pid_t> children_of(pid_t parent);
int64_t cpu_ns(pid_t pid);
// When the process started (field 22 of its stat), 0 once it is gone: a
// pid is the same process while this is the same.
uint64_t start_ticks(pid_t pid);
// What the process's children that have ended used, in clock ticks.
long reaped_children_ticks(pid_t pid);
double percentile(std::vector<double> values, double p);
