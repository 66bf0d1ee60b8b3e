// A line served by a worker: the worker takes the connections itself and
// answers them without a node, a caller it forks a node for is the
// server's to log, reap and stop, the node outlives a worker that dies, and
// a worker that ends is forked again (after a growing wait when it ends at
// once).  The server runs in a child of the test with a worker of the
// test's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lines/server/node_server.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The node a call gets: node 1, echoes until its caller hangs up, says so
// when the server stops it.
[[noreturn]] void run_node(NodeServer::Worker& worker, int fd) {
    install_node_stop_handler();
    NodeServer::Caller caller = worker.caller_here(fd, "192.0.2.5:4000");
    caller.report_node(1);
    ssize_t ignored = write(fd, "node\n", 5);
    (void)ignored;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (node_stop_requested()) {
            ignored = write(fd, "stopping\n", 9);
            (void)ignored;
            _exit(0);
        }
        if (r <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) _exit(0);
        ignored = write(fd, &c, 1);
        (void)ignored;
    }
}

// A worker: each connection's first byte says what it wants: 'p' a page
// (answered here, no node), 'n' a call (a node forked twice, as the web
// worker does), 'k' the worker's end by a signal.  With `ends_at_once` it
// ends as soon as it starts.
int test_worker(NodeServer::Worker& worker, bool ends_at_once) {
    if (ends_at_once) return 4;
    signal(SIGTERM, SIG_DFL);
    for (;;) {
        pollfd p{worker.listen_fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        int fd = accept4(worker.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char first = 0;
        if (read(fd, &first, 1) != 1) {
            close(fd);
            continue;
        }
        if (first == 'k') abort();
        if (first == 'p') {
            ssize_t ignored = write(fd, "page\n", 5);
            (void)ignored;
            close(fd);
            continue;
        }
        pid_t middle = fork();
        if (middle == 0) {
            if (fork() == 0) run_node(worker, fd);
            _exit(0);
        }
        waitpid(middle, nullptr, 0);
        close(fd);
    }
}

class WorkerServer {
public:
    explicit WorkerServer(bool ends_at_once = false) {
        char tmpl[] = "/tmp/pelorand-worker-XXXXXX";
        dir_ = mkdtemp(tmpl);
        log_path_ = dir_ + "/log";
        int ports[2];
        EXPECT_EQ(pipe(ports), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ports[0]);
            std::string path = log_path_;
            NodeServer server([path](std::string_view line) {
                FILE* f = fopen(path.c_str(), "a");
                if (!f) return;
                fprintf(f, "%.*s\n", int(line.size()), line.data());
                fclose(f);
            });
            server.stop_grace_ms = 2000;
            std::string error;
            if (!server.listen_by_worker("pages", "127.0.0.1", 0,
                                         [ends_at_once](NodeServer::Worker& w) {
                                             return test_worker(w, ends_at_once);
                                         },
                                         error)) {
                _exit(9);
            }
            std::string bound = server.bound_address("pages");
            uint16_t port = uint16_t(std::stoi(bound.substr(bound.rfind(':') + 1)));
            ssize_t ignored = write(ports[1], &port, sizeof port);
            (void)ignored;
            close(ports[1]);
            _exit(server.run());
        }
        close(ports[1]);
        EXPECT_EQ(read(ports[0], &port_, sizeof port_), ssize_t(sizeof port_));
        close(ports[0]);
    }
    ~WorkerServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    int connect_with(char first) const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(write(fd, &first, 1), 1);
        return fd;
    }

    bool log_shows(const std::string& text, int ms = 5000) const {
        for (int i = 0; i < ms / 10; ++i) {
            if (read_file(log_path_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string log() const { return read_file(log_path_); }
    pid_t pid() const { return pid_; }

    int terminate() {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string dir_;
    std::string log_path_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

std::string read_some(int fd, size_t want) {
    std::string got;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 25) <= 0) continue;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

}  // namespace

TEST(NodeServerWorker, PagesTakeNoNodeACallOutlivesTheWorker) {
    WorkerServer server;
    for (int i = 0; i < 3; ++i) {
        int page = server.connect_with('p');
        EXPECT_EQ(read_some(page, 5), "page\n");
        close(page);
    }
    int call = server.connect_with('n');
    EXPECT_EQ(read_some(call, 5), "node\n");
    ASSERT_TRUE(server.log_shows("Connect node 1 from 192.0.2.5:4000 over pages")) << server.log();
    EXPECT_EQ(server.log().find("Connect node 1", server.log().find("Connect node 1") + 1),
              std::string::npos);  // the pages had none

    close(server.connect_with('k'));  // the worker ends by SIGABRT
    ASSERT_TRUE(server.log_shows("worker (process ")) << server.log();
    EXPECT_NE(server.log().find(") ended (killed by signal 6); started again"), std::string::npos)
        << server.log();
    // The call goes on, and a new worker answers pages.
    EXPECT_EQ(write(call, "x", 1), 1);
    EXPECT_EQ(read_some(call, 1), "x");
    int page = server.connect_with('p');
    EXPECT_EQ(read_some(page, 5), "page\n");
    close(page);
    close(call);
    EXPECT_TRUE(server.log_shows("Disconnect node 1 from 192.0.2.5:4000")) << server.log();
}

TEST(NodeServerWorker, TheShutdownStopsTheWorkersNodes) {
    WorkerServer server;
    int call = server.connect_with('n');
    EXPECT_EQ(read_some(call, 5), "node\n");
    ASSERT_TRUE(server.log_shows("Connect node 1 from 192.0.2.5:4000 over pages"));
    EXPECT_EQ(server.terminate(), 0);
    EXPECT_EQ(read_some(call, 9), "stopping\n");
    close(call);
    std::string log = server.log();
    EXPECT_NE(log.find("Shutting down: stopping 1 node(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("Disconnect node 1 from 192.0.2.5:4000"), std::string::npos) << log;
    EXPECT_EQ(log.find("started again"), std::string::npos) << log;  // not while stopping
}

TEST(NodeServerWorker, AWorkerThatEndsAtOnceWaitsLongerEachTime) {
    WorkerServer server(/*ends_at_once=*/true);
    ASSERT_TRUE(server.log_shows("ended (exit status 4); started again in 1 s")) << server.log();
    ASSERT_TRUE(server.log_shows("ended (exit status 4); started again in 2 s", 4000)) << server.log();
    EXPECT_EQ(server.terminate(), 0);
}
