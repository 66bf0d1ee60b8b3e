// Runs one scenario of a Python script of tests/support under Debian's
// python3 (where pyte is): `script BINARY SCENARIO`.  Its output, both
// streams, for the failure message.
#pragma once

#include <cstdio>
#include <string>

inline std::string run_python_scenario(const std::string& script, const std::string& name,
                                       int& status) {
    std::string command = std::string("/usr/bin/python3 ") + PELORAND_SOURCE_DIR +
                          "/tests/support/" + script + " " + PELORAND_BINARY + " " + name +
                          " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return "cannot start python3";
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    status = pclose(pipe);
    return output;
}
