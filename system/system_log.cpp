#include "system/system_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Bumped by request_reopen(); a log whose file was opened under an older
// value reopens before its next line.  A lock-free atomic, so that the
// signal handler may touch it.
std::atomic<unsigned> reopen_generation{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

int event_echo_fd = -1;

// Where the first failure of the process that asked is reported.
int warn_fd = -1;
pid_t warn_pid = 0;
bool warned = false;

}  // namespace

void SystemLog::warn_failures_on(int fd) {
    warn_fd = fd;
    warn_pid = ::getpid();
    warned = false;
}

void SystemLog::failed(int error) const {
    if (warned || warn_fd < 0 || ::getpid() != warn_pid) return;
    warned = true;
    std::string text = "pelorand: warning: cannot write the log " + path_ + ": " +
                       std::strerror(error) + "; its lines are lost\n";
    ssize_t shown = ::write(warn_fd, text.data(), text.size());
    (void)shown;
}

bool SystemLog::open_file() const {
    unsigned generation = reopen_generation.load(std::memory_order_relaxed);
    if (fd_ && generation != opened_generation_) fd_.reset();
    if (fd_) return true;
    // A failed open is tried again at the next line: the directory may
    // come back, or the disk get room.
    // Callers' names and addresses: the board's user and a log group only.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd_) return false;
    opened_generation_ = generation;
    return true;
}

void SystemLog::open_now() const {
    if (!open_file()) failed(errno);
}

std::string SystemLog::problem() const {
    if (open_file()) return {};
    return "cannot write " + path_ + ": " + std::strerror(errno);
}

void SystemLog::request_reopen() { reopen_generation.fetch_add(1, std::memory_order_relaxed); }

void SystemLog::echo_events(int fd) { event_echo_fd = fd; }

std::string SystemLog::format(int node, std::string_view line, std::time_t when) const {
    std::tm tm{};
    localtime_r(&when, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = stamp;
    if (node > 0) {
        out += " node " + std::to_string(node) + "  ";
    } else {
        out += node == NO_NODE ? " node -  " : " system  ";
    }
    for (char c : line) {
        auto b = static_cast<unsigned char>(c);
        out += (b < 32 || b == 127) ? '?' : c;
    }
    out += '\n';
    return out;
}

void SystemLog::append(const std::string& text) const {
    ++lines_given_;
    if (!open_file()) {
        failed(errno);
        return;
    }
    ssize_t written;
    do {
        written = ::write(fd_.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        failed(errno);
    } else if (size_t(written) < text.size()) {
        failed(ENOSPC);
    }
}

void SystemLog::write(int node, std::string_view line, std::time_t when) const {
    append(format(node, line, when));
}

void SystemLog::event(int node, std::string_view line, std::time_t when) const {
    std::string text = format(node, line, when);
    append(text);
    if (event_echo_fd >= 0) {
        ssize_t shown = ::write(event_echo_fd, text.data(), text.size());
        (void)shown;  // full or gone: the log has the line
    }
}
