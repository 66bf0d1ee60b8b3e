// A program run on a pseudo-terminal of 80 x 25, for tests that type at it
// as the sysop would.  The scenario scripts have its twin, pty_session.py.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

class PtySession {
public:
    // Starts `args` (args[0] is the program) with the extra environment.
    PtySession(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtySession() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += size_t(n);
        }
    }

    // Reads until `needle` has arrived since the call began (or since
    // `from`), or the time is up; true when it came.
    bool wait_for(const std::string& needle, int timeout_ms = 5000, size_t from = std::string::npos) {
        size_t start = from == std::string::npos ? seen_ : from;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (output_.find(needle, start) != std::string::npos) {
                seen_ = output_.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !read_some(int(left))) return false;
        }
    }

    // Reads whatever arrives within `ms`; returns how many bytes came.
    size_t drain(int ms) {
        size_t before = output_.size();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !read_some(int(left))) break;
        }
        seen_ = output_.size();
        return output_.size() - before;
    }

    // Waits for the first bytes to arrive (at most `ms`) and returns how
    // many came with them.
    size_t drain_first(int ms) {
        size_t before = output_.size();
        read_some(ms);
        seen_ = output_.size();
        return output_.size() - before;
    }

    // Waits for the exit; its status, or -1 when it did not end in time.
    int wait_exit(int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                // What the program wrote last may still wait in the
                // terminal: it is part of what the program said.
                while (read_some(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            read_some(20);
        }
        return -1;
    }

    // A new window size; the program gets SIGWINCH as from a real window.
    void resize(int cols, int rows) {
        winsize size{};
        size.ws_col = (unsigned short)cols;
        size.ws_row = (unsigned short)rows;
        ::ioctl(fd_, TIOCSWINSZ, &size);
    }

    void kill_hard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

    const std::string& output() const { return output_; }
    size_t mark() const { return output_.size(); }

private:
    bool read_some(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string output_;
    size_t seen_ = 0;
};
