/*
 * Moves one fixed-size user record between memory and a file. Loading checks the file's type and
 * length before it reads, so that a wrong file is reported with its reason. Saving fills a
 * temporary file, flushes it, renames it over the target and then flushes the directory.
 */
#include "system/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace {

// Reads errno, so call it before anything else can change that.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write() may take fewer bytes than it was offered; the rest is offered again until none is left.
bool write_all(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

bool load_record_file(const std::string& path, UserRecord& user, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = errno == ENOENT ? path + ": no such file (a record file holds one " +
                                      std::to_string(UserRecord::SIZE) + "-byte user record)"
                                : system_error(path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = system_error(path);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != off_t(UserRecord::SIZE)) {
        error = path + ": " +
                (S_ISREG(st.st_mode) ? "is " + std::to_string(st.st_size) + " bytes long"
                                     : std::string("is not a regular file")) +
                "; a user record file is exactly " + std::to_string(UserRecord::SIZE) + " bytes";
        return false;
    }
    // The bytes go straight into the caller's record, so it counts only when the result is true.
    size_t got = 0;
    while (got < UserRecord::SIZE) {
        ssize_t r = ::read(fd.get(), user.bytes + got, UserRecord::SIZE - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = r < 0 ? system_error(path) : path + ": shorter than it said";
            return false;
        }
        got += size_t(r);
    }
    return true;
}

bool save_record_file(const std::string& path, const UserRecord& user, std::string& error) {
    const std::string dir = directory_of(path);
    // In the target's own directory, because rename() cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        error = system_error("cannot write the record next to " + path);
        return false;
    }
    // mkostemp already creates it 0600; say so in case the umask is odd.
    bool ok = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), user.bytes, UserRecord::SIZE) &&
              ::fsync(fd.get()) == 0;
    if (!fd.close()) ok = false;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = system_error("cannot write " + path);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself must survive a crash as well.
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new record is in place by now, so a failure here does not fail the save.
    if (dfd) ::fsync(dfd.get());
    return true;
}
