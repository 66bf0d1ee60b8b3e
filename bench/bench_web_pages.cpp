// What page requests cost `pelorand serve`: clients on loopback ask for
// the web page over and over, each request a connection of its own, for a
// few seconds; the requests answered per second and the CPU they took of
// the server and every process it has or had (a node per page where the
// program forks one; its worker where the worker answers) per request.
// The program is named on the command line, so that two builds are
// measured one after the other in the same session:
//
//   bench_web_pages PROGRAM [SECONDS [CLIENTS]]   (defaults 5, 4)
//
// Two runs: the page alone (GET / as a browser sends it, gzip taken),
// and a first visit (the page and every file it names, as a browser with
// nothing kept fetches them).
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// utime, stime, cutime, cstime of a process, in clock ticks; empty when
// it is gone.
std::vector<long> stat_times(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                               std::istream_iterator<std::string>());
    if (f.size() < 15) return {};
    return {std::stol(f[11]), std::stol(f[12]), std::stol(f[13]), std::stol(f[14]), std::stol(f[1])};
}

// The server's CPU, its reaped descendants' and its live children's.
long family_ticks(pid_t server) {
    std::vector<long> own = stat_times(server);
    long total = own.empty() ? 0 : own[0] + own[1] + own[2] + own[3];
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::vector<long> t = stat_times(pid);
        if (!t.empty() && t[4] == server) total += t[0] + t[1];
    }
    closedir(proc);
    return total;
}

int count_children(pid_t server) {
    int n = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::vector<long> t = stat_times(pid);
        if (!t.empty() && t[4] == server) ++n;
    }
    closedir(proc);
    return n;
}

// One GET on a connection of its own; the body's size, or -1.
long get(int port, const std::string& target) {
    net::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), uint16_t(port)}, ec);
    if (ec) return -1;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::accept_encoding, "gzip, deflate, br");
    http::write(stream, req, ec);
    if (ec) return -1;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec || parser.get().result() != http::status::ok) return -1;
    return long(parser.get().body().size());
}

struct Server {
    pid_t pid = -1;
    int port = 0;
};

Server start(const std::string& program, const std::string& dir) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        execl(program.c_str(), program.c_str(), "--system", dir.c_str(), "serve", "--telnet",
              "off", "--ssh", "off", "--web", "127.0.0.1:0", "--quiet", nullptr);
        _exit(127);
    }
    ::close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[512];
    Server s;
    s.pid = pid;
    while (fgets(line, sizeof line, lines)) {
        if (const char* at = std::strstr(line, "web listening on 127.0.0.1:")) {
            s.port = std::atoi(at + std::strlen("web listening on 127.0.0.1:"));
            break;
        }
    }
    // The rest of what it prints is not read: a thread drains it.
    std::thread([lines] {
        char rest[512];
        while (fgets(rest, sizeof rest, lines)) {
        }
        fclose(lines);
    }).detach();
    return s;
}

void run(const char* what, int port, pid_t server, const std::vector<std::string>& targets,
         int seconds, int clients) {
    std::atomic<long> requests{0}, failed{0}, bytes{0};
    std::atomic<bool> stop{false};
    long before = family_ticks(server);
    int most_children = 0;
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                for (const std::string& t : targets) {
                    long n = get(port, t);
                    if (n < 0) {
                        ++failed;
                    } else {
                        ++requests;
                        bytes += n;
                    }
                }
            }
        });
    }
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds)) {
        most_children = std::max(most_children, count_children(server));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& t : threads) t.join();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Nodes that answered the last requests are collected by the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    long after = family_ticks(server);
    double cpu_ms = 1000.0 * double(after - before) / double(sysconf(_SC_CLK_TCK));
    long done = requests.load();
    std::printf("%-22s %8.0f requests/s  %7.3f ms CPU per request  %6.1f KB per request  "
                "%ld failed  at most %d processes under the server\n",
                what, double(done) / took, done ? cpu_ms / double(done) : 0.0,
                done ? double(bytes) / double(done) / 1000.0 : 0.0, failed.load(), most_children);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_web_pages PROGRAM [SECONDS [CLIENTS]]\n");
        return 2;
    }
    std::string program = std::filesystem::absolute(argv[1]).string();
    int seconds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    int clients = std::max(1, argc > 3 ? std::atoi(argv[3]) : 4);
    char dir_template[] = "/tmp/pelorand-bench-pages-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string init = "printf 'bench-pw-123\\n' | '" + program + "' --system '" + dir +
                       "' init --sysop Sysop --password-stdin > /dev/null";
    if (std::system(init.c_str()) != 0) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    Server server = start(program, dir);
    if (server.port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    // What the page names beside itself (nothing, where all is within it).
    std::vector<std::string> first_visit = {"/"};
    {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), uint16_t(server.port)});
        http::request<http::empty_body> req{http::verb::get, "/", 11};
        req.set(http::field::host, "127.0.0.1");
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(stream, buffer, parser);
        std::string page = parser.get().body();
        std::regex named("(src|href)=\"(assets/[^\"]+)\"");
        for (std::sregex_iterator it(page.begin(), page.end(), named), end; it != end; ++it) {
            first_visit.push_back("/" + (*it)[2].str());
        }
    }
    std::printf("%s, %d clients, %d s each run\n", program.c_str(), clients, seconds);
    run("the page alone", server.port, server.pid, {"/"}, seconds, clients);
    run(("first visit (" + std::to_string(first_visit.size()) + " requests)").c_str(), server.port,
        server.pid, first_visit, seconds, clients);
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
