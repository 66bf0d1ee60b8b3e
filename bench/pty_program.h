// What the benchmarks that run the program on a pty share: the program to
// run, the caller's record they log in with, and the start on a pty of
// 80 x 25 as a UTF-8 xterm over a given system directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The program given as the first argument, or the one next to the bench
// folder.
std::string bench_program(int argc, char** argv);

// Writes the record of "Bench Caller" of Bergen to `path`, with
// `password` when given.
void write_bench_caller(const std::string& path, const char* password = nullptr);

// Forks `argv` (its first word the program) on a new pty with
// PELORAND_HOME at `home`; the child's pid, and the pty's end in `fd`.
pid_t start_on_pty(const std::vector<std::string>& argv, const std::string& home, int* fd);
