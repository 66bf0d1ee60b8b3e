#include "system/login_connections.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/unique_fd.h"

namespace {

class FilePlace final : public LoginPlace {
public:
    FilePlace(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    // Removed while still locked: whoever opens the name afterwards finds
    // a new file (see take_place).
    ~FilePlace() override { ::unlink(path_.c_str()); }

private:
    std::string path_;
    UniqueFd fd_;
};

// The address in a file name: letters, digits, '.' and '-' as they are,
// every other byte (':' of IPv6, anything odd) as %XX.
std::string file_name(std::string_view address) {
    std::string name;
    for (unsigned char c : address) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-';
        if (plain) {
            name += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
        if (name.size() > 200) break;  // no address is that long
    }
    return name.empty() ? "%" : name;
}

// A place held by nobody: where the places cannot be kept at all (the
// directory unwritable), the limit is not what keeps callers out.
class NoPlace final : public LoginPlace {};

enum class Take { Taken, Busy, Unavailable };

// The place at `path` if nobody holds it.  A holder that lets go removes
// the file while it holds the lock, so a lock taken on a file that is no
// longer the one under that name is no place: the name is tried again.
Take take_place(const std::string& path, UniqueFd& taken) {
    for (int tries = 0; tries < 8; ++tries) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) return Take::Unavailable;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? Take::Busy : Take::Unavailable;
        }
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            taken = std::move(fd);
            return Take::Taken;
        }
    }
    return Take::Busy;
}

}  // namespace

std::unique_ptr<LoginPlace> FileLoginConnections::enter(std::string_view address) {
    if (per_address() <= 0 || never_capped(address)) return std::make_unique<NoPlace>();
    ::mkdir(dir_.c_str(), 0700);
    std::string base = dir_ + "/" + file_name(address) + ".";
    for (int place = 1; place <= per_address(); ++place) {
        std::string path = base + std::to_string(place);
        UniqueFd fd;
        Take take = take_place(path, fd);
        if (take == Take::Taken) return std::make_unique<FilePlace>(path, std::move(fd));
        if (take == Take::Unavailable) return std::make_unique<NoPlace>();
    }
    return nullptr;
}

std::string connections_in_login_path(const std::string& system_dir) {
    return system_dir + "/nodes/in-login";
}

void write_connections_in_login(const std::string& path,
                                const std::vector<ConnectionInLogin>& connections) {
    std::string text;
    for (const ConnectionInLogin& c : connections) {
        text += c.line + "\t" + c.peer + "\t" + std::to_string(c.since) + "\n";
    }
    std::string staged = path + ".new";
    // The addresses are the board's business: the owner's alone.
    UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return;  // a list for the sysop's eyes: never the server's failure
    ::fchmod(fd.get(), 0600);
    bool written = ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size());
    fd.close();
    if (written) ::rename(staged.c_str(), path.c_str());
}

std::vector<ConnectionInLogin> read_connections_in_login(const std::string& path) {
    std::vector<ConnectionInLogin> connections;
    std::ifstream in(path, std::ios::binary);
    std::string row;
    while (std::getline(in, row)) {
        size_t first = row.find('\t');
        size_t second = first == std::string::npos ? first : row.find('\t', first + 1);
        if (second == std::string::npos) continue;
        ConnectionInLogin c;
        c.line = row.substr(0, first);
        c.peer = row.substr(first + 1, second - first - 1);
        c.since = std::time_t(std::strtoll(row.c_str() + second + 1, nullptr, 10));
        connections.push_back(c);
    }
    return connections;
}
