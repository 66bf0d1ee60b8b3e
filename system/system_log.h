// pelorand.log: one line per event, with date, time and node.
//
//   2026-12-22 04:41:07 node 1  Starting Pelorand V1.01 ...
//
// Lines are appended with one write each (O_APPEND), so the lines of
// several nodes never mix within a line.  Control characters in a line are
// shown as '?' so that no line can forge another.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

class SystemLog {
public:
    explicit SystemLog(std::string path) : path_(std::move(path)) {}

    // node 0 is the system itself (commands, the server).
    void write(int node, std::string_view line_utf8, std::time_t when = std::time(nullptr)) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
