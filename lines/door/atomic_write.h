// A file replaced whole or not at all: written beside its place, synced,
// renamed over it.  What a door leaves for its host (the rewritten
// DOOR.SYS, the changes) is read by another program as soon as the door
// ends, and must never be seen half written.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Throws std::runtime_error naming the file and why.
void write_atomically(const std::string& path, std::string_view bytes, mode_t mode);
