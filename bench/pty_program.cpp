/*
 * Sets up a program run for a benchmark: finds the program's path, writes a raw user record and
 * starts the program as the child of a new pseudo-terminal.
 */
#include "bench/pty_program.h"

#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/records.h"

std::string bench_program(int argc, char** argv) {
    return argc > 1 ? argv[1]
                    : (std::filesystem::canonical("/proc/self/exe").parent_path() / ".." /
                       "pelorand")
                          .string();
}

void write_bench_caller(const std::string& path, const char* password) {
    UserRecord user;
    user.name().assign("Bench Caller");
    user.handle().assign("Bench");
    if (password != nullptr) user.password().assign(password);
    user.city().assign("Bergen");
    user.set_user_flags(0x000A);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(user.bytes), UserRecord::SIZE);
}

pid_t start_on_pty(const std::vector<std::string>& argv, const std::string& home, int* fd) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    pid_t pid = forkpty(fd, nullptr, nullptr, &ws);
    if (pid == 0) {
        setenv("PELORAND_HOME", home.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("TERM", "xterm", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent gets the child's pid, or -1 when forkpty failed.
    return pid;
}
