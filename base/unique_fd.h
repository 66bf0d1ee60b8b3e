// A file descriptor with one owner: closed when its owner goes, whichever
// way the owner's code is left, and handed on only by a move.  Every
// descriptor the program opens (files, locks, sockets, pipes) is held in
// one of these, so that an early return or an exception never leaks one.
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes `fd` (a negative one is none).
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes what is held and takes `fd` instead.
    void reset(int fd = -1) noexcept {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

    // Closes now and says whether close succeeded: for a file just
    // written, a late write error shows there.
    bool close() noexcept {
        int old = release();
        return old < 0 || ::close(old) == 0;
    }

private:
    int fd_ = -1;
};

// Both ends of a new pipe (pipe2 with `flags`); false, with errno set, when
// none could be made.
inline bool open_pipe(UniqueFd& read_end, UniqueFd& write_end, int flags) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, flags) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}
