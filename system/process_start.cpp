/*
 * Reads a process's start time out of its one-line /proc entry and returns nothing on each path
 * where the value cannot be had.
 */
#include "system/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/unique_fd.h"

std::optional<std::uint64_t> process_start_time(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char buffer[1024];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::string text(buffer, size_t(n));
    // The command name (field 2) is in parentheses and may hold blanks and
    // parentheses of its own: the fields are counted from the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    size_t at = close + 1;
    // Field 3 is the first after the ')'. Each pass skips blanks and then, short of field 22, one
    // word: for "7 (a b) S 1 ..." the first pass steps over S, the second over 1.
    for (int field = 3; field <= 22; ++field) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) return std::nullopt;
        if (field == 22) {
            char* end = nullptr;
            unsigned long long value = std::strtoull(text.c_str() + at, &end, 10);
            // No digit was taken, so the field is no number.
            if (end == text.c_str() + at) return std::nullopt;
            return std::uint64_t(value);
        }
        while (at < text.size() && text[at] != ' ') ++at;
    }
    return std::nullopt;
}
