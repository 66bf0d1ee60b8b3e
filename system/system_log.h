// pelorand.log: one line per event, with date, time and node.
//
//   2026-12-22 04:41:07 node 1  Starting Pelorand V1.01 ...
//
// Lines are appended with one write each (O_APPEND), so the lines of
// several nodes never mix within a line.  Control characters in a line are
// shown as '?' so that no line can forge another.
//
// The file stays open between lines.  After the log has been rotated (moved
// away, then SIGHUP), request_reopen() makes every log of the process open
// the path anew before its next line; it is safe to call from a signal
// handler.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

class SystemLog {
public:
    explicit SystemLog(std::string path) : path_(std::move(path)) {}

    // node 0 is the system itself (commands, the server); NO_NODE a call
    // that has no node yet (an SSH caller before its authentication).
    static constexpr int NO_NODE = -1;
    void write(int node, std::string_view line_utf8, std::time_t when = std::time(nullptr)) const;

    // A call's coming, login or going: written like any line and, while
    // echo_events() is on, shown on that descriptor as well.
    void event(int node, std::string_view line_utf8, std::time_t when = std::time(nullptr)) const;

    const std::string& path() const { return path_; }

    // How many lines this log has been given: a call that gave it none
    // ended with nothing of its own to say.
    uint64_t lines_given() const { return lines_given_; }

    // Opens the file now: empty when lines can be written, else why not
    // ("cannot write PATH: REASON").  A server that cannot log refuses to
    // start on it.
    std::string problem() const;
    // Opens the file now, so that a log that cannot be written is reported
    // (see warn_failures_on) before the command's work, not amid it.
    void open_now() const;

    // The first line of this process that cannot be written is reported on
    // `fd` (-1: nowhere), once, for a command the sysop runs; processes
    // forked from it (nodes) report nothing there.
    static void warn_failures_on(int fd);

    // Async-signal-safe: the next line of every log in this process opens
    // the file anew.
    static void request_reopen();

    // Shows the events of this process and of the processes it forks from
    // now on on `fd` (-1: nowhere).  The descriptor should be non-blocking:
    // a line that does not fit at once is dropped, never waited for.
    static void echo_events(int fd);

private:
    std::string format(int node, std::string_view line, std::time_t when) const;
    void append(const std::string& text) const;
    bool open_file() const;  // false with errno set
    void failed(int error) const;

    std::string path_;
    mutable UniqueFd fd_;
    mutable unsigned opened_generation_ = 0;
    mutable uint64_t lines_given_ = 0;
};
