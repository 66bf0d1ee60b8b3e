// A secret file of the system directory (a host key, the key that seals
// the callers' code secrets), written once with mode 0600 from its first
// byte.
#pragma once

#include <string>
#include <string_view>

// Writes `text` beside `path` and links it into place, so that a crash
// leaves no half file and a file another process made meanwhile is kept
// (then false).  Throws std::runtime_error naming the file.
bool write_private_file(const std::string& path, std::string_view text);
