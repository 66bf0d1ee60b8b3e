// A user record kept as a raw 1024-byte file in the host's own format, the
// password included: the console's `--record FILE`.  The file is the
// record's only copy, so it is written as a new file renamed over the old
// (a crash leaves the old or the new, never half of one), and only its
// owner may read it.
#pragma once

#include <string>

#include "host/records.h"

// Reads FILE into `user`.  False, with a message for the sysop in `error`,
// when it is missing, unreadable or not exactly one record long.
bool load_record_file(const std::string& path, UserRecord& user, std::string& error);

// Writes `user` to FILE atomically with mode 0600.  False, with a message in
// `error`, when it could not.
bool save_record_file(const std::string& path, const UserRecord& user, std::string& error);
