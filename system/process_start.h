// When a process started, as the kernel counts it: what tells a process
// from a later one that was given the same number.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

// Field 22 of /proc/PID/stat (clock ticks since boot); none when there is no
// such process or its entry cannot be read.
std::optional<std::uint64_t> process_start_time(pid_t pid);
