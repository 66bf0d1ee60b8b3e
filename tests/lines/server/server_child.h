// A node server run in a child of the test, logging to a file of its own,
// with the lines the test sets up on it: the test connects to the lines'
// ports, watches the log and ends the server as a sysop does.
#pragma once

#include <arpa/inet.h>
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
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lines/server/node_server.h"

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Up to `want` bytes from `fd`, whatever came within about 5 s.
inline std::string read_some(int fd, size_t want) {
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

class ServerChild {
public:
    // Sets the server up in the child and gives the lines whose ports the
    // test is told, in order; false (with `error`) when a line cannot listen.
    using Setup = std::function<bool(NodeServer&, std::vector<std::string>& lines,
                                     std::string& error)>;

    explicit ServerChild(const Setup& setup) {
        char tmpl[] = "/tmp/pelorand-server-XXXXXX";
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
            std::vector<std::string> lines;
            std::string error;
            if (!setup(server, lines, error)) _exit(9);
            uint16_t count = uint16_t(lines.size());
            ssize_t ignored = write(ports[1], &count, sizeof count);
            for (const std::string& line : lines) {
                std::string bound = server.bound_address(line);
                uint16_t port = uint16_t(std::stoi(bound.substr(bound.rfind(':') + 1)));
                ignored = write(ports[1], &port, sizeof port);
            }
            (void)ignored;
            close(ports[1]);
            _exit(server.run());
        }
        close(ports[1]);
        uint16_t count = 0;
        EXPECT_EQ(read(ports[0], &count, sizeof count), ssize_t(sizeof count));
        for (uint16_t i = 0; i < count; ++i) {
            uint16_t port = 0;
            EXPECT_EQ(read(ports[0], &port, sizeof port), ssize_t(sizeof port));
            ports_.push_back(port);
        }
        close(ports[0]);
    }
    ~ServerChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // The port of the setup's `index`th line (0 when it never listened).
    uint16_t port(size_t index) const { return index < ports_.size() ? ports_[index] : 0; }

    // A connection to `port` on the loopback, from `source` when given.
    int connect_to(uint16_t port, const char* source = nullptr) const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        return fd;
    }

    // Waits (bounded) until the log holds `text`.
    bool log_shows(const std::string& text, int ms = 5000) const {
        for (int i = 0; i < ms / 10; ++i) {
            if (read_file(log_path_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string log() const { return read_file(log_path_); }
    pid_t pid() const { return pid_; }

    // SIGTERM; the exit status, or -1 when it did not end in time.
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
    std::vector<uint16_t> ports_;
};
