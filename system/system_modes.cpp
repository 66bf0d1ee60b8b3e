/*
 * Keeps a board's files closed to other users of the machine, in two ways. make_system_private
 * walks the whole tree and sets fixed modes, which can add bits as well as remove them.
 * tighten_system_modes checks a chosen list and only takes bits away; it plans first, changes
 * modes only when no ownership problem was found, and returns the changes made or throws one error
 * that gives a command for each problem left.
 */
#include "system/system_modes.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// getpwuid returns storage that a later call may overwrite; copying into a string lets one message
// name two users. An id without an account is shown as its number.
std::string user_name(uid_t uid) {
    struct passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// A directory that cannot be opened gives an empty list, so a missing nodes directory is no error.
// The listing is closed on return, so recursion does not keep one open per level.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    while (const dirent* entry = listing ? ::readdir(listing.get()) : nullptr) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

void set_mode(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
}

void make_private_below(const std::string& dir, bool top) {
    for (const std::string& name : names_in(dir)) {
        std::string path = dir + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link matches neither branch below and its
        // target keeps its mode.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            set_mode(path, kPrivateDirMode);
            make_private_below(path, false);
        } else if (S_ISREG(st.st_mode)) {
            // The log's own mode applies only directly in the system directory; a file of that
            // name deeper down is treated like the others.
            set_mode(path, top && name == "pelorand.log" ? kLogFileMode : kPrivateFileMode);
        }
    }
}

}  // namespace

void make_system_private(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throw std::runtime_error(dir + ": " + std::strerror(errno));
    // Only the owner or root may change a mode. Another user's directory is left as it is, even
    // when root runs this.
    if (st.st_uid == ::geteuid()) set_mode(dir, kPrivateDirMode);
    make_private_below(dir, true);
}

std::vector<ModeChange> tighten_system_modes(const std::string& dir,
                                             const std::vector<std::string>& more_files) {
    struct Wanted {
        std::string path;
        mode_t most;  // the bits it may keep
        bool may_be_others = false;  // the directory itself may be another user's
    };
    std::vector<Wanted> wanted = {{dir, kPrivateDirMode, true},
                                  {dir + "/pelorand.log", kLogFileMode}};
    // SQLite's companion files hold or index database pages, so they get the database's limit.
    // Those not present are dropped at the lstat below.
    for (const char* name : {"users.db", "users.db-wal", "users.db-shm", "users.db-journal"}) {
        wanted.push_back({dir + "/" + name, kPrivateFileMode});
    }
    for (const std::string& path : more_files) wanted.push_back({path, kPrivateFileMode});
    std::string nodes = dir + "/nodes";
    wanted.push_back({nodes, kPrivateDirMode});
    for (const std::string& name : names_in(nodes)) {
        wanted.push_back({nodes + "/" + name, kPrivateFileMode});
    }

    // Whatever cannot be fixed is found before anything is changed: a
    // refused start leaves the directory as it was.
    uid_t me = ::geteuid();
    struct Planned {
        std::string path;
        mode_t from, to;
    };
    std::vector<Planned> plan;
    std::vector<std::string> fixes;
    for (Wanted& w : wanted) {
        struct stat st {};
        // A link points outside what the board made: not the board's to change.
        if (::lstat(w.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        // A directory needs execute bits to be entered, so one found where a file was expected
        // gets the directory limit.
        if (S_ISDIR(st.st_mode) && w.most == kPrivateFileMode) w.most = kPrivateDirMode;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISSOCK(st.st_mode)) continue;
        // Only the ownership test is waived for the system directory. Its mode is still checked,
        // and if it is too open and chmod fails, the start is refused.
        if (st.st_uid != me && !w.may_be_others) {
            // Its owner may open it to anyone at any time.
            fixes.push_back(w.path + " belongs to " + user_name(st.st_uid) + ", not to " +
                            user_name(me) + ", who serves the board: `chown " + user_name(me) +
                            ": " + w.path + "`");
            continue;
        }
        mode_t mode = st.st_mode & 07777;
        // Tests for bits beyond the limit, not for equality. With a limit of 0600, mode 0644 has
        // 0044 too much and is planned as 0600, while 0400 has nothing extra and stays.
        if ((mode & ~w.most) != 0) plan.push_back({w.path, mode, mode_t(mode & w.most)});
    }
    std::vector<ModeChange> changes;
    if (fixes.empty()) {
        for (const Planned& p : plan) {
            if (::chmod(p.path.c_str(), p.to) != 0) {
                fixes.push_back(p.path + " is mode " + octal(p.from) + " and cannot be changed (" +
                                std::strerror(errno) + "): `chmod " + octal(p.to).substr(1) + " " +
                                p.path + "`");
                continue;
            }
            changes.push_back({p.path, p.from, p.to});
        }
    }
    if (!fixes.empty()) {
        std::string text = "others may open what the board keeps private; not serving until it "
                           "is fixed:";
        for (const std::string& fix : fixes) text += "\n  " + fix;
        // A chmod that fails does not stop the rest of the plan, so the error also lists the modes
        // already changed.
        if (!changes.empty()) text += "\n  (closed meanwhile: " + describe(changes) + ")";
        throw std::runtime_error(text);
    }
    return changes;
}

std::string describe(const std::vector<ModeChange>& changes) {
    std::string text;
    for (const ModeChange& c : changes) {
        if (!text.empty()) text += ", ";
        text += c.path + " " + octal(c.from) + " to " + octal(c.to);
    }
    return text;
}
