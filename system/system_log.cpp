#include "system/system_log.h"

#include <fcntl.h>
#include <unistd.h>

void SystemLog::write(int node, std::string_view line, std::time_t when) const {
    std::tm tm{};
    localtime_r(&when, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = stamp;
    out += node > 0 ? " node " + std::to_string(node) + "  " : " system  ";
    for (char c : line) {
        auto b = static_cast<unsigned char>(c);
        out += (b < 32 || b == 127) ? '?' : c;
    }
    out += '\n';
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, out.data(), out.size());
    (void)written;
    ::close(fd);
}
