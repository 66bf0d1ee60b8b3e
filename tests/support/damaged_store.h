// Damage done to a closed SQLite file the way a failing disk or a careless
// hand does it, for the tests of what every command says about it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Overwrites every page after the first: the header and the schema are
// still read, and every table gives "database disk image is malformed".
inline bool damage_pages(const std::string& path, size_t page_size = 4096) {
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    std::string garbage(page_size, '\xEE');
    bool ok = size_t(st.st_size) > page_size;
    for (off_t at = off_t(page_size); ok && at < st.st_size; at += off_t(page_size)) {
        ok = ::pwrite(fd, garbage.data(), garbage.size(), at) == ssize_t(garbage.size());
    }
    ::close(fd);
    return ok;
}

// Leaves the file there with no byte in it, and its journal gone.
inline bool empty_store(const std::string& path) {
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    return ::truncate(path.c_str(), 0) == 0;
}
