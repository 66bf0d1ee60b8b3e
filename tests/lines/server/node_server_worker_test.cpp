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
#include "tests/lines/server/server_child.h"

namespace {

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

// The line "pages", served by the test's worker.
class WorkerServer : public ServerChild {
public:
    explicit WorkerServer(bool ends_at_once = false)
        : ServerChild([ends_at_once](NodeServer& server, std::vector<std::string>& lines,
                                     std::string& error) {
              server.stop_grace_ms = 2000;
              if (!server.listen_by_worker("pages", "127.0.0.1", 0,
                                           [ends_at_once](NodeServer::Worker& w) {
                                               return test_worker(w, ends_at_once);
                                           },
                                           error)) {
                  return false;
              }
              lines = {"pages"};
              return true;
          }) {}

    int connect_with(char first) const {
        int fd = connect_to(port(0));
        EXPECT_EQ(write(fd, &first, 1), 1);
        return fd;
    }
};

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
