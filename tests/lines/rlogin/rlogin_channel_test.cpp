// The RLogin channel over a TCP connection on loopback (urgent data needs
// TCP): the answer and the urgent request for the window, the caller's
// bytes with the window messages taken out.
#include "lines/rlogin/rlogin_channel.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/printable_bytes.h"

namespace {

// Two ends of one TCP connection on loopback.
void tcp_pair(UniqueFd& server, UniqueFd& client) {
    UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    socklen_t len = sizeof sa;
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    client.reset(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    server.reset(accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server);
}

// What the client reads within a moment, in band.
std::string read_in_band(int fd, size_t want) {
    std::string got;
    for (int i = 0; i < 25 && got.size() < want; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// The caller's bytes the line has, `want` of them or what came within a
// second, and a moment after them for any more.
std::string line_input(RloginChannel& line, size_t want) {
    std::string got;
    for (int i = 0; i < 50 && got.size() < want; ++i) {
        line.wait(std::chrono::milliseconds(20), {});
        line.read_available(got);
    }
    line.wait(std::chrono::milliseconds(50), {});
    line.read_available(got);
    return got;
}

std::string window_message(int rows, int cols) {
    std::string m = "\xFF\xFFss";
    for (int v : {rows, cols, 0, 0}) {
        m += char(v >> 8);
        m += char(v & 0xFF);
    }
    return m;
}

}  // namespace

TEST(RloginChannel, AnswersWithANulThenAsksForTheWindowOutOfBand) {
    UniqueFd server, client;
    tcp_pair(server, client);
    RloginChannel line(server.release());
    line.accept();
    // In band the NUL alone: the 0x80 is urgent data, read apart.
    EXPECT_EQ(read_in_band(client.get(), 1), std::string(1, '\0'));
    pollfd p{client.get(), POLLPRI, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char urgent = 0;
    ASSERT_EQ(recv(client.get(), &urgent, 1, MSG_OOB), 1);
    EXPECT_EQ(uint8_t(urgent), 0x80);
    EXPECT_TRUE(read_in_band(client.get(), 1).empty());
    // What the host sends afterwards goes out as it is, all eight bits.
    line.send("\xFF\x1b[1m\xDB");
    EXPECT_EQ(read_in_band(client.get(), 5), "\xFF\x1b[1m\xDB");
}

TEST(RloginChannel, TheCallersBytesWithTheWindowMessagesTakenOut) {
    UniqueFd server, client;
    tcp_pair(server, client);
    // Sent after the handshake before it was answered: a size among keys.
    RloginChannel line(server.release(), "a" + window_message(25, 80) + "b");
    EXPECT_EQ(line.window(), WindowSize(80, 25, 1));
    line.accept();
    EXPECT_EQ(line_input(line, 2), "ab");
    // Mid-stream, split across two sends.
    std::string message = window_message(40, 132);
    std::string first = "c" + message.substr(0, 5);
    std::string second = message.substr(5) + "d\xFF\xFFx";
    ASSERT_EQ(send(client.get(), first.data(), first.size(), 0), ssize_t(first.size()));
    EXPECT_EQ(line_input(line, 1), "c");
    ASSERT_EQ(send(client.get(), second.data(), second.size(), 0), ssize_t(second.size()));
    EXPECT_EQ(printable_bytes(line_input(line, 4)), printable_bytes("d\xFF\xFFx"));
    EXPECT_EQ(line.window(), WindowSize(132, 40, 2));
    // The client gone ends the line.
    client.reset();
    std::string rest;
    for (int i = 0; i < 50 && !line.gone(); ++i) {
        line.wait(std::chrono::milliseconds(20), {});
        line.read_available(rest);
    }
    EXPECT_TRUE(line.gone());
}
