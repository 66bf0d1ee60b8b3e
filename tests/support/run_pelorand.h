// Runs the pelorand program for a test: arguments, standard input, and the
// exit status with both outputs.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `prefix` goes before the program: a command such as `timeout 20` or one
// that runs it as another user.
inline CommandResult run_pelorand(const std::vector<std::string>& args,
                                  const std::string& input = "",
                                  const std::string& prefix = "") {
    TempDir io;
    write_file(io / "in", input);
    std::string line = prefix + shell_quote(PELORAND_BINARY);
    for (const std::string& a : args) line += " " + shell_quote(a);
    line += " <" + io / "in" + " >" + io / "out" + " 2>" + io / "err";
    CommandResult result;
    int raw = std::system(line.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(io / "out");
    result.err = read_file(io / "err");
    return result;
}
