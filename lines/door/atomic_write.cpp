/*
 * Writes the bytes to a temporary file in the target's own directory, since rename() replaces a
 * file in one step only within a file system. Every failure goes through `failed`, which cleans up
 * and builds the exception.
 */
#include "lines/door/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

void write_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string temp = path + ".pelorand-XXXXXX";
    int fd = ::mkstemp(temp.data());
    auto failed = [&](const char* doing) {
        // Taken first, because close() and unlink() may change errno.
        std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::runtime_error(path + ": cannot " + doing + " (" + why + ")");
    };
    if (fd < 0) throw failed("write it");
    if (::fchmod(fd, mode) != 0) throw failed("set its mode");
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw failed("write it");
        bytes.remove_prefix(size_t(n));
    }
    // Synced before the rename, so the new name does not reach the disk ahead of its contents.
    if (::fsync(fd) != 0) throw failed("sync it");
    if (::close(fd) != 0) {
        fd = -1;
        throw failed("write it");
    }
    fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) throw failed("replace it");
}
