// The sub-commands of `pelorand`, each registered by its own file, and what
// every command's body runs inside.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

// Declared, not included: main.cpp sees this header and not system/.
struct System;
enum class StoreCheck;

struct GlobalOptions {
    std::string system_dir;  // --system DIR; empty: $PELORAND_HOME or the default
    int exit_code = 0;       // set by the command that ran
};

// Adds every sub-command to the application.
void register_commands(CLI::App& app, GlobalOptions& global);

// Runs a command's body and returns its exit status.  Whatever it throws
// is told as one line on standard error, `who` and the exception's
// message ("pelorand: no user named ..."), and is status 1: a command
// fails by throwing, with a message that names what is at fault.
int report_failures(const std::function<int()>& body, const char* who = "pelorand");

// Opens the system of --system (else $PELORAND_HOME, else the default),
// reading as much of the store as `check` says, and runs `body` on it as
// report_failures does: a system that cannot be opened is told the same
// way as a failure of the body.
int with_system(const GlobalOptions& global, StoreCheck check,
                const std::function<int(System&)>& body, const char* who = "pelorand");
