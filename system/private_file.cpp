/*
 * Creates a file in full under a neighbouring name, flushes it to disk, and only then gives it its
 * real name through a hard link, so the name appears with its whole content or not at all.
 */
#include "system/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/unique_fd.h"

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

}  // namespace

bool write_private_file(const std::string& path, std::string_view text) {
    std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL fails if the name came back after the unlink, so mode 0600 really is that of the file
    // written here.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) fail(temporary, std::strerror(errno));
    while (!text.empty()) {
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, since the close and the unlink may both change errno.
            int error = errno;
            fd.reset();
            ::unlink(temporary.c_str());
            fail(temporary, std::strerror(error));
        }
        text.remove_prefix(size_t(n));
    }
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        ::unlink(temporary.c_str());
        fail(temporary, std::strerror(errno));
    }
    // link() refuses to replace a file that another process made meanwhile.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        if (error != EEXIST) fail(path, std::strerror(error));
        return false;
    }
    ::unlink(temporary.c_str());
    return true;
}
