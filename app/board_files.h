// The files of a board besides its store that a backup with its
// configuration carries, and how a restore puts them back: one directory
// that mirrors the system directory, users.db beside them.
#pragma once

#include <string>
#include <vector>

#include "system/system_config.h"

// By their paths relative to the system directory: pelorand.toml, every
// key file at the top (the SSH host key and what else is kept as
// *_key, *.key or *.pem), the TLS files that the configuration names inside
// the directory, and every file of the text folder.  Files named outside
// the directory go into `outside`, for the sysop to keep.
std::vector<std::string> board_files(const std::string& system_dir, const SystemConfig& config,
                                     std::vector<std::string>& outside);

// Every file under `backup_dir` but the store, by relative path.
std::vector<std::string> files_in_backup(const std::string& backup_dir);

// Copies `from` to `to` whole (a new file renamed into place, mode 0600,
// missing directories made 0750).  An existing `to` with other bytes is
// kept beside it as TO.before-restore (numbered when that exists): the
// name it was kept under, empty when nothing was.
std::string put_file(const std::string& from, const std::string& to);
