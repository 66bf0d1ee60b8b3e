#include "system/node_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "system/process_start.h"
#include "system/user_store.h"

namespace {

std::string node_file(const std::string& dir, int node) {
    return dir + "/node" + std::to_string(node) + ".lock";
}

// N of "node<N>.lock", or 0 for any other name.
int node_number(std::string_view name) {
    constexpr std::string_view prefix = "node", suffix = ".lock";
    // The `<=` makes sure that at least one character is left between prefix and suffix, which
    // digits.front() below needs.
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return 0;
    }
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // A leading zero is refused because node_file never writes one, so "node07.lock" is not taken
    // for node 7. Six digits always fit an int.
    if (digits.size() > 6 || digits.front() == '0') return 0;
    int node = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        node = node * 10 + (c - '0');
    }
    return node;
}

// Every holder keeps it for a few file operations; longer is a process
// that hangs or holds it on purpose, and a caller is not kept waiting on it.
constexpr auto kRegistryLockWait = std::chrono::seconds(1);

// Holds the registry lock for a scope; throws RegistryBusy when another
// process keeps it past kRegistryLockWait.
class RegistryLock {
public:
    explicit RegistryLock(const std::string& dir) {
        std::string path = dir + "/registry.lock";
        fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_) return;
        auto deadline = std::chrono::steady_clock::now() + kRegistryLockWait;
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return;  // no lock to be had: as before, none
            if (std::chrono::steady_clock::now() >= deadline) throw RegistryBusy(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    UniqueFd fd_;  // closing it lets the lock go
};

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        at += n;
    }
    return text;
}

}  // namespace

bool NodeRegistry::still_its_process(const Entry& entry) {
    if (entry.pid <= 0) return false;
    if (entry.start_time != 0) return process_start_time(entry.pid) == entry.start_time;
    return entry.pid_vouched;
}

// An empty key is answered at once, since nodes before their login have an empty user and are not
// to be found by it.
int NodeRegistry::node_of(std::string_view user) const {
    std::string key = name_key(user);
    if (key.empty()) return 0;
    for (const Entry& entry : on_line()) {
        if (name_key(entry.user) == key) return entry.node;
    }
    return 0;
}

// A held lock file; the lock goes with the descriptor.
class FileNodeRegistry::Claim final : public NodeClaim {
public:
    Claim(const FileNodeRegistry& registry, int node, UniqueFd fd)
        : NodeClaim(node), registry_(registry), fd_(std::move(fd)) {}
    ~Claim() override;

    bool set_user(std::string_view user_cp437, int* other) override;
    void write_contents(std::string_view user);

private:
    // Only a reference, so the registry must outlive its claims.
    const FileNodeRegistry& registry_;
    UniqueFd fd_;
};

FileNodeRegistry::FileNodeRegistry(std::string system_dir, int max_nodes, std::string front_end)
    : NodeRegistry(max_nodes, std::move(front_end)), dir_(std::move(system_dir) + "/nodes") {
    ::mkdir(dir_.c_str(), 0750);
}

std::unique_ptr<NodeClaim> FileNodeRegistry::take() { return take_from(1, max_nodes()); }

std::unique_ptr<NodeClaim> FileNodeRegistry::take_door_node() {
    return take_from(DOOR_NODE_FIRST, DOOR_NODE_FIRST + 99999);
}

std::unique_ptr<NodeClaim> FileNodeRegistry::take_from(int first, int last) {
    RegistryLock lock(dir_);
    for (int node = first; node <= last; ++node) {
        UniqueFd fd(::open(node_file(dir_, node).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            auto claim = std::make_unique<Claim>(*this, node, std::move(fd));
            claim->write_contents("");
            return claim;
        }
    }
    return nullptr;
}

std::vector<NodeRegistry::Entry> FileNodeRegistry::on_line() const {
    // Every node file there is, not only those up to max_nodes(): a lower
    // `nodes` binds new callers, while the callers on higher nodes are still
    // on line.
    std::vector<int> numbers;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir_.c_str()), ::closedir);
    while (const dirent* entry = listing ? ::readdir(listing.get()) : nullptr) {
        int node = node_number(entry->d_name);
        if (node > 0) numbers.push_back(node);
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<Entry> entries;
    for (int node : numbers) {
        UniqueFd fd(::open(node_file(dir_, node).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        // Nobody holds it: the node is free, whatever the file says.
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) continue;
        std::string text = read_all(fd.get());
        fd.reset();
        Entry entry;
        entry.node = node;
        entry.front_end = front_end();
        size_t eol = text.find('\n');
        std::string first = text.substr(0, eol);
        char* end = nullptr;
        entry.pid = pid_t(std::strtol(first.c_str(), &end, 10));
        // Files written before the start time was kept have the pid alone.
        if (end != nullptr && *end == ' ') entry.start_time = std::strtoull(end + 1, nullptr, 10);
        if (eol != std::string::npos) {
            std::string user = text.substr(eol + 1);
            if (!user.empty() && user.back() == '\n') user.pop_back();
            entry.user = user;
        }
        entries.push_back(entry);
    }
    return entries;
}

namespace {

class FileServerHold final : public ServerHold {
public:
    explicit FileServerHold(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    // Closing any descriptor of server.lock in this process would drop the record lock, so nothing
    // else in it may open and close that file during the hold.
    UniqueFd fd_;  // the record lock goes with it, or with the process
};

}  // namespace

std::unique_ptr<ServerHold> FileNodeRegistry::hold_as_server() {
    UniqueFd fd(::open((dir_ + "/server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return nullptr;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_SETLK, &whole) != 0) return nullptr;
    return std::make_unique<FileServerHold>(std::move(fd));
}

// The file is emptied while the lock is still held, as fd_ closes only after this body. The other
// way round, the text of the node's next holder could be wiped.
FileNodeRegistry::Claim::~Claim() {
    if (fd_) {
        if (::ftruncate(fd_.get(), 0) != 0) {
        }
    }
}

void FileNodeRegistry::Claim::write_contents(std::string_view user) {
    // The start time tells this process from a later one given the same pid,
    // which a server must never signal as a node left behind.
    pid_t pid = ::getpid();
    std::string text = std::to_string(pid) + " " +
                       std::to_string(process_start_time(pid).value_or(0)) + "\n" +
                       std::string(user) + "\n";
    if (::ftruncate(fd_.get(), 0) != 0) return;
    ssize_t n = ::pwrite(fd_.get(), text.data(), text.size(), 0);
    (void)n;
}

// on_line() lists this claim's node too, because its newly opened descriptor conflicts even with a
// lock of the same process. Without the test on the node number, naming the same user twice would
// be refused. A refusal leaves the file as it was.
bool FileNodeRegistry::Claim::set_user(std::string_view user, int* other) {
    RegistryLock lock(registry_.dir_);
    std::string key = name_key(user);
    for (const NodeRegistry::Entry& entry : registry_.on_line()) {
        if (entry.node != node() && name_key(entry.user) == key) {
            if (other != nullptr) *other = entry.node;
            return false;
        }
    }
    write_contents(user);
    return true;
}
