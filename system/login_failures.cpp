/*
 * Counts failed logins in two text files of "time key" lines, one keyed by cleaned address, the
 * other by a name's bytes in hex. Each operation opens its file, holds a lock for its whole scope,
 * parses every line and, if it changes anything, rewrites the file, so node processes share the
 * counts without a server. Old entries go when a new one is recorded. A file that cannot be opened
 * counts as no failures and keeps nobody out.
 */
#include "system/login_failures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace {

// The file, opened and locked for the scope.
class LockedFile {
public:
    // Readers share the lock and count side by side; a caller that will call replace() needs it
    // exclusive from before its read, or it would write back a list that lacks another process's
    // entry.
    LockedFile(const std::string& path, bool exclusive)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (!fd_) return;
        // A signal can interrupt the wait for the lock; only then is it tried again.
        while (::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }

    bool ok() const { return bool(fd_); }

    std::string read_all() const {
        std::string text;
        char buf[4096];
        ::lseek(fd_.get(), 0, SEEK_SET);
        for (;;) {
            ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
            if (text.size() > (1u << 20)) break;  // never more than a minute's worth
        }
        return text;
    }
    // Rewritten in place, not renamed over: the lock belongs to this open file, and a process
    // waiting for it would otherwise get the lock of a replaced one. The seek matters because
    // read_all() leaves the offset at the end.
    void replace(const std::string& text) const {
        if (::ftruncate(fd_.get(), 0) != 0) return;
        ::lseek(fd_.get(), 0, SEEK_SET);
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }

private:
    UniqueFd fd_;  // closing it lets the lock go
};

struct Entry {
    std::time_t when;
    std::string address;
};

std::vector<Entry> parse(const std::string& text) {
    std::vector<Entry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) continue;
        std::time_t when = 0;
        bool digits = true;
        for (size_t i = 0; i < space; ++i) {
            if (line[i] < '0' || line[i] > '9') digits = false;
            else when = when * 10 + (line[i] - '0');
        }
        if (digits) entries.push_back({when, line.substr(space + 1)});
    }
    return entries;
}

// The address as the file keeps it: printable, without blanks.
std::string clean_address(std::string_view address) {
    // A blank or line break in an address would break the line format. Recording and looking up
    // both clean, so the two forms match.
    std::string clean;
    for (char c : address) {
        if (c > 32 && c < 127) clean += c;
    }
    return clean;
}

// Half open: an entry of this very second counts, one exactly WINDOW_SECONDS old does not, nor
// does one later than `now`.
bool in_window(const Entry& e, std::time_t now) {
    return e.when <= now && now - e.when < LoginFailures::WINDOW_SECONDS;
}

// The entries still in the window, as the file keeps them.
std::string kept_entries(const std::vector<Entry>& entries, std::time_t now) {
    std::string kept;
    for (const Entry& e : entries) {
        if (in_window(e, now)) kept += std::to_string(e.when) + " " + e.address + "\n";
    }
    return kept;
}

}  // namespace

int FileLoginFailures::recent(std::string_view address, std::time_t now) {
    LockedFile file(path_, false);
    if (!file.ok()) return 0;
    int count = 0;
    std::string clean = clean_address(address);
    for (const Entry& e : parse(file.read_all())) {
        if (e.address == clean && in_window(e, now)) ++count;
    }
    return count;
}

void FileLoginFailures::record(std::string_view address, std::time_t now) {
    // Limit 0 skips the count, so the failure is written whatever came before.
    count_unless_at(address, now, 0);
}

// Count and append happen under one exclusive lock, so two processes cannot both take the last
// free try. With limit 3, the third failure in the window is written and returns true; the next
// call finds 3, writes nothing and returns false.
bool FileLoginFailures::count_unless_at(std::string_view address, std::time_t now, int limit) {
    LockedFile file(path_, true);
    if (!file.ok()) return true;
    std::vector<Entry> entries = parse(file.read_all());
    std::string clean = clean_address(address);
    if (limit > 0) {
        int count = 0;
        for (const Entry& e : entries) {
            if (e.address == clean && in_window(e, now)) ++count;
        }
        if (count >= limit) return false;
    }
    file.replace(kept_entries(entries, now) + std::to_string(now) + " " + clean + "\n");
    return true;
}

void FileLoginFailures::forgive(std::string_view address, std::time_t when) {
    LockedFile file(path_, true);
    if (!file.ok()) return;
    std::vector<Entry> entries = parse(file.read_all());
    std::string clean = clean_address(address);
    // Searched from the end and stopped at the first match: of two failures in the same second,
    // one stays.
    for (size_t k = entries.size(); k-- > 0;) {
        if (entries[k].address == clean && entries[k].when == when) {
            entries.erase(entries.begin() + std::ptrdiff_t(k));
            break;
        }
    }
    // No window is applied here, since `when` is the time of the forgiven entry and not the
    // present.
    std::string kept;
    for (const Entry& e : entries) kept += std::to_string(e.when) + " " + e.address + "\n";
    file.replace(kept);
}

namespace {

// A name's key as the file keeps it: any byte may be in a name.
std::string hex_key(std::string_view key) {
    // "a b" becomes "612062": no space, line break or '!' can get into the key, so lines split
    // cleanly and marks stay distinct.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (char c : key) {
        auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

bool within(const Entry& e, std::time_t now, std::time_t seconds) {
    return e.when <= now && now - e.when < seconds;
}

// The entries of the names' file that are still kept, less those of `drop`
// when it is not empty.
std::string kept_names(const std::vector<Entry>& entries, std::time_t now,
                       const std::string& drop) {
    std::string kept;
    for (const Entry& e : entries) {
        // One a moment ahead (another node's clock) is kept too.
        if ((!drop.empty() && e.address == drop) ||
            now - e.when >= LoginFailures::NAME_KEPT_SECONDS) {
            continue;
        }
        kept += std::to_string(e.when) + " " + e.address + "\n";
    }
    return kept;
}

}  // namespace

// An unlock is a line of its own in the names' file, its key marked: the
// hour counts only what came after it, and the owner is still told of all.
namespace {

// '!' is no hex digit, so a mark never equals a name's key and is not counted as a failure.
std::string unlock_mark(const std::string& hex) { return "!" + hex; }

}  // namespace

int FileLoginFailures::name_recent(std::string_view key, std::time_t now) {
    LockedFile file(names_path_, false);
    if (!file.ok()) return 0;
    std::string hex = hex_key(key);
    std::vector<Entry> entries = parse(file.read_all());
    std::time_t unlocked = 0;
    for (const Entry& e : entries) {
        // The latest mark wins. After an unlock at 200, failures at 150 and 200 no longer count,
        // one at 201 does.
        if (e.address == unlock_mark(hex) && e.when > unlocked) unlocked = e.when;
    }
    int count = 0;
    for (const Entry& e : entries) {
        if (e.address == hex && e.when > unlocked && within(e, now, NAME_WINDOW_SECONDS)) ++count;
    }
    return count;
}

void FileLoginFailures::record_name(std::string_view key, std::time_t now) {
    LockedFile file(names_path_, true);
    if (!file.ok()) return;
    file.replace(kept_names(parse(file.read_all()), now, "") + std::to_string(now) + " " +
                 hex_key(key) + "\n");
}

int FileLoginFailures::take_name_failures(std::string_view key, std::time_t now) {
    LockedFile file(names_path_, true);
    if (!file.ok()) return 0;
    std::vector<Entry> entries = parse(file.read_all());
    std::string hex = hex_key(key);
    int count = 0;
    bool marked = false;
    for (const Entry& e : entries) {
        // Marks are ignored for this count, so failures from before an unlock are still reported.
        if (e.address == hex && within(e, now, NAME_KEPT_SECONDS)) ++count;
        if (e.address == unlock_mark(hex)) marked = true;
    }
    if (count > 0 || marked) {
        // kept_names() drops one key at a time: the inner pass removes the name's failures, the
        // outer one its marks. Other names' entries stay while they are young enough.
        file.replace(kept_names(parse(kept_names(entries, now, hex)), now, unlock_mark(hex)));
    }
    return count;
}

// Adds a mark and leaves the failures in place, for take_name_failures() to count later.
void FileLoginFailures::clear_name(std::string_view key, std::time_t now) {
    LockedFile file(names_path_, true);
    if (!file.ok()) return;
    file.replace(kept_names(parse(file.read_all()), now, "") + std::to_string(now) + " " +
                 unlock_mark(hex_key(key)) + "\n");
}

std::string peer_host(std::string_view peer) {
    // "[::1]:5000" gives "::1"; without the closing bracket, everything after the first one is
    // taken.
    if (!peer.empty() && peer.front() == '[') {
        size_t close = peer.find(']');
        return std::string(peer.substr(1, close == std::string_view::npos ? peer.npos : close - 1));
    }
    size_t colon = peer.rfind(':');
    return std::string(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}
