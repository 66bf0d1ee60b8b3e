// Who may open what in a system directory: the user the board runs as,
// and a log group that may read pelorand.log.  Callers' names, addresses,
// password hashes and the locks every call takes are in there; a local
// user who could open a lock file could hold it and stop the board.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

inline constexpr mode_t kPrivateDirMode = 0750;
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kLogFileMode = 0640;

// Every directory under `dir` and `dir` itself 0750, pelorand.log 0640,
// every other file 0600, whatever the umask; symbolic links are left
// alone.  Throws std::runtime_error naming what could not be changed.
// `dir` itself is left as it is when it belongs to another user (a
// service's state directory may).
void make_system_private(const std::string& dir);

struct ModeChange {
    std::string path;
    mode_t from;
    mode_t to;
};

// What `serve` owns that others could open, closed to them: the directory,
// nodes/ and what is in it, the log, the store's files and `more_files`
// (such as the host key).  Only bits are taken away.  What it cannot fix
// (a file of another user, a mode that cannot be changed) is refused with
// std::runtime_error giving the command that fixes each; another user's
// file is found before anything is changed.
std::vector<ModeChange> tighten_system_modes(const std::string& dir,
                                             const std::vector<std::string>& more_files = {});

// "PATH 0644 to 0600, ..." for the log.
std::string describe(const std::vector<ModeChange>& changes);
