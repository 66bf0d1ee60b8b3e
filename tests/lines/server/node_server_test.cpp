// The node server: a process per caller, the reports and the reaping, a
// node that crashes, and the shutdown.  The server runs in a child of the
// test with small node programs of the test's own.
#include "lines/server/node_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/lines/server/server_child.h"

namespace {

// A node: reports a node number from its first byte ('0' refuses),
// echoes lines, 'c' crashes, 'l' says the login is over, and a stop
// request ends it politely.
int test_node(NodeServer::Caller& caller) {
    install_node_stop_handler();
    char first = 0;
    if (read(caller.fd, &first, 1) != 1) return 3;
    caller.report_node(first - '0');
    if (first == '0') {
        ssize_t ignored = write(caller.fd, "busy\n", 5);
        (void)ignored;
        return 0;
    }
    for (int i = 0; i < 1000; ++i) {
        pollfd p{caller.fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (node_stop_requested()) {
            ssize_t ignored = write(caller.fd, "stopping\n", 9);
            (void)ignored;
            return 0;
        }
        if (r <= 0) continue;
        char c;
        if (read(caller.fd, &c, 1) != 1) return 0;
        if (c == 'c') abort();
        if (c == 'l' && caller.report_login_over) caller.report_login_over();
        ssize_t ignored = write(caller.fd, &c, 1);
        (void)ignored;
    }
    return 0;
}

// The other line's node: says which line it is and hangs up.
int other_node(NodeServer::Caller& caller) {
    caller.report_node(7);
    std::string text = "on " + caller.line + "\n";
    ssize_t ignored = write(caller.fd, text.data(), text.size());
    (void)ignored;
    return 0;
}

// The test line's connections counted in the login from the accept, under
// the caps given (0: none); the other line's by its node; the grouped line
// takes known peers only: 127.0.0.1 in a group of two at once.
class ServerProcess : public ServerChild {
public:
    explicit ServerProcess(int per_address = 0, int at_once = 0,
                           const std::string& never_capped = "")
        : ServerChild([=](NodeServer& server, std::vector<std::string>& lines,
                          std::string& error) {
              server.logins_per_address = per_address;
              server.logins_at_once = at_once;
              std::string problem;
              server.never_capped = parse_address_list(never_capped, problem);
              if (!server.listen("test", "127.0.0.1", 0, test_node, error)) return false;
              if (!server.listen("other", "127.0.0.1", 0, other_node, error,
                                 NodeServer::Counted::ByNode)) {
                  return false;
              }
              auto admit = [](const std::string& host) {
                  NodeServer::Admission a;
                  if (host == "127.0.0.1") {
                      a.group = "board T";
                      a.cap = 2;
                  } else {
                      a.refused = "not a board's";
                  }
                  return a;
              };
              if (!server.listen("grouped", "127.0.0.1", 0, test_node, error,
                                 NodeServer::Counted::AtAccept, admit)) {
                  return false;
              }
              lines = {"test", "other", "grouped"};
              return true;
          }) {}

    // A caller on the test line, or on the other one.
    int connect_caller(bool other = false) const { return connect_to(port(other ? 1 : 0)); }
    // A caller on the grouped line, from `source` (127.0.0.x).
    int connect_grouped(const char* source = "127.0.0.1") const {
        return connect_to(port(2), source);
    }
};

// True once the server closed `fd` without a byte (within 5 s).
bool closed_without_a_byte(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char c;
    return read(fd, &c, 1) == 0;
}

std::string local_address(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
}

}  // namespace

TEST(NodeServer, ParsesListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:2323", true, "127.0.0.1", 2323},
        {"[::1]:23", true, "::1", 23},
        {"localhost:0", true, "localhost", 0},
        {"2424", true, "127.0.0.1", 2424},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":23", false, "", 0},
        {"::1:23", false, "", 0},
        {"127.0.0.1:2x", false, "", 0},
    };
    for (auto& c : cases) {
        std::string host;
        uint16_t port = 0;
        bool ok = parse_listen_address(c.text, host, port);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(NodeServer, EachCallerGetsANodeProcessAndIsLogged) {
    ServerProcess server;
    int a = server.connect_caller();
    int b = server.connect_caller();
    ASSERT_EQ(write(a, "1x", 2), 2);
    ASSERT_EQ(write(b, "2y", 2), 2);
    EXPECT_EQ(read_some(a, 1), "x");
    EXPECT_EQ(read_some(b, 1), "y");
    EXPECT_TRUE(server.log_shows("Connect node 1 from " + local_address(a))) << server.log();
    EXPECT_TRUE(server.log_shows("Connect node 2 from " + local_address(b))) << server.log();
    std::string peer_a = local_address(a);
    close(a);
    EXPECT_TRUE(server.log_shows("Disconnect node 1 from " + peer_a)) << server.log();
    close(b);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(NodeServer, EachLineStartsItsOwnNodeProgram) {
    ServerProcess server;
    int a = server.connect_caller(/*other=*/true);
    int b = server.connect_caller();
    ASSERT_EQ(write(b, "1x", 2), 2);
    EXPECT_EQ(read_some(a, 9), "on other\n");
    EXPECT_EQ(read_some(b, 1), "x");
    EXPECT_TRUE(server.log_shows("Connect node 7 from " + local_address(a) + " over other"))
        << server.log();
    EXPECT_TRUE(server.log_shows("Connect node 1 from " + local_address(b) + " over test"))
        << server.log();
    close(a);
    close(b);
    EXPECT_EQ(server.terminate(), 0);
}

// `[login] never_throttle`: the sysop's own addresses pass the per-address
// cap; the cap of all connections together still holds for them.
TEST(NodeServer, NeverCappedAddressesPassThePerAddressCap) {
    ServerProcess server(/*per_address=*/1, /*at_once=*/3, "10.0.0.0/8 127.0.0.0/8");
    std::vector<int> callers;
    for (int i = 0; i < 3; ++i) {
        callers.push_back(server.connect_caller());
        std::string byte(1, char('x' + i));  // echoed ('c' would crash it)
        std::string node(1, char('1' + i));
        ASSERT_EQ(write(callers.back(), (node + byte).c_str(), 2), 2);
        ASSERT_EQ(read_some(callers.back(), 1), byte) << "caller " << i + 1 << "\n" << server.log();
    }
    int over = server.connect_caller();
    EXPECT_TRUE(closed_without_a_byte(over)) << "the fourth is over the cap of all";
    EXPECT_TRUE(server.log_shows(": 3 connections in the login already")) << server.log();
    close(over);
    for (int fd : callers) close(fd);
}

TEST(NodeServer, ConnectionsInTheLoginArePerAddressCappedAtTheAccept) {
    ServerProcess server(/*per_address=*/2);
    int a = server.connect_caller();
    int b = server.connect_caller();
    ASSERT_EQ(write(a, "1x", 2), 2);
    ASSERT_EQ(write(b, "2y", 2), 2);
    ASSERT_EQ(read_some(a, 1), "x");
    ASSERT_EQ(read_some(b, 1), "y");
    int over = server.connect_caller();
    std::string over_peer = local_address(over);
    EXPECT_TRUE(closed_without_a_byte(over));
    EXPECT_TRUE(server.log_shows("Refused " + over_peer +
                                 ": 2 of its connections in the login already"))
        << server.log();
    close(over);
    // A line whose node counts its callers is not capped here.
    int other = server.connect_caller(/*other=*/true);
    EXPECT_EQ(read_some(other, 9), "on other\n");
    close(other);
    // The end of a login frees its place, and so does the end of a node.
    ASSERT_EQ(write(a, "l", 1), 1);
    ASSERT_EQ(read_some(a, 1), "l");
    int c = server.connect_caller();
    ASSERT_EQ(write(c, "3z", 2), 2);
    EXPECT_EQ(read_some(c, 1), "z");
    std::string peer_b = local_address(b);
    close(b);
    EXPECT_TRUE(server.log_shows("Disconnect node 2 from " + peer_b)) << server.log();
    int d = server.connect_caller();
    ASSERT_EQ(write(d, "4w", 2), 2);
    EXPECT_EQ(read_some(d, 1), "w");
    for (int fd : {a, c, d}) close(fd);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(NodeServer, AGroupedLineTakesItsGroupsAloneEachUnderItsOwnCap) {
    ServerProcess server(/*per_address=*/1);
    // Two of the group from one address, past the per-address cap of one.
    int a = server.connect_grouped();
    int b = server.connect_grouped();
    ASSERT_EQ(write(a, "1x", 2), 2);
    ASSERT_EQ(write(b, "2y", 2), 2);
    ASSERT_EQ(read_some(a, 1), "x");
    ASSERT_EQ(read_some(b, 1), "y");
    // A third is over the group's cap, and stays so after a login is over:
    // the group counts its connections until their nodes end.
    ASSERT_EQ(write(a, "l", 1), 1);
    ASSERT_EQ(read_some(a, 1), "l");
    int over = server.connect_grouped();
    std::string over_peer = local_address(over);
    EXPECT_TRUE(closed_without_a_byte(over));
    EXPECT_TRUE(server.log_shows("Refused " + over_peer + ": 2 connections of board T already"))
        << server.log();
    close(over);
    // An address of no group is refused at the accept.
    int stranger = server.connect_grouped("127.0.0.2");
    std::string stranger_peer = local_address(stranger);
    EXPECT_TRUE(closed_without_a_byte(stranger));
    EXPECT_TRUE(server.log_shows("Refused " + stranger_peer + ": not a board's")) << server.log();
    close(stranger);
    // The group's connections took no place of the address's on the other
    // lines, and a node that ends gives its place back.
    int plain = server.connect_caller();
    ASSERT_EQ(write(plain, "3z", 2), 2);
    EXPECT_EQ(read_some(plain, 1), "z");
    std::string peer_b = local_address(b);
    close(b);
    EXPECT_TRUE(server.log_shows("Disconnect node 2 from " + peer_b)) << server.log();
    int c = server.connect_grouped();
    ASSERT_EQ(write(c, "4w", 2), 2);
    EXPECT_EQ(read_some(c, 1), "w");
    for (int fd : {a, c, plain}) close(fd);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(NodeServer, ConnectionsInTheLoginAreCappedInAllAtTheAccept) {
    ServerProcess server(/*per_address=*/0, /*at_once=*/1);
    int a = server.connect_caller();
    ASSERT_EQ(write(a, "1x", 2), 2);
    ASSERT_EQ(read_some(a, 1), "x");
    int over = server.connect_caller();
    std::string over_peer = local_address(over);
    EXPECT_TRUE(closed_without_a_byte(over));
    EXPECT_TRUE(server.log_shows("Refused " + over_peer + ": 1 connections in the login already"))
        << server.log();
    close(over);
    ASSERT_EQ(write(a, "l", 1), 1);
    ASSERT_EQ(read_some(a, 1), "l");
    int b = server.connect_caller();
    ASSERT_EQ(write(b, "2y", 2), 2);
    EXPECT_EQ(read_some(b, 1), "y");
    close(a);
    close(b);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(NodeServer, ACrashingNodeNeitherStopsTheServerNorKeepsItsNode) {
    ServerProcess server;
    int a = server.connect_caller();
    std::string peer = local_address(a);
    ASSERT_EQ(write(a, "3c", 2), 2);
    EXPECT_TRUE(server.log_shows("Disconnect node 3 from " + peer + " (node process killed by signal"))
        << server.log();
    close(a);
    int b = server.connect_caller();
    ASSERT_EQ(write(b, "3z", 2), 2);
    EXPECT_EQ(read_some(b, 1), "z");
    close(b);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(NodeServer, ARefusedCallerIsLoggedWithoutANode) {
    ServerProcess server;
    int a = server.connect_caller();
    std::string peer = local_address(a);
    ASSERT_EQ(write(a, "0", 1), 1);
    EXPECT_EQ(read_some(a, 5), "busy\n");
    EXPECT_TRUE(server.log_shows("Refused " + peer + ": all nodes busy")) << server.log();
    close(a);
    EXPECT_EQ(server.log().find("Disconnect"), std::string::npos);
    EXPECT_EQ(server.terminate(), 0);
}

TEST(NodeServer, TermStopsEveryNodeAndExitsZero) {
    ServerProcess server;
    int a = server.connect_caller();
    int b = server.connect_caller();
    ASSERT_EQ(write(a, "1", 1), 1);
    ASSERT_EQ(write(b, "2", 1), 1);
    ASSERT_TRUE(server.log_shows("Connect node 2"));
    ASSERT_TRUE(server.log_shows("Connect node 1"));
    EXPECT_EQ(server.terminate(), 0);
    EXPECT_EQ(read_some(a, 9), "stopping\n");
    EXPECT_EQ(read_some(b, 9), "stopping\n");
    EXPECT_TRUE(server.log_shows("Server stopped"));
    close(a);
    close(b);
}
