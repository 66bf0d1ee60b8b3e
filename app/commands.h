// The sub-commands of `pelorand`, each registered by its own file.
#pragma once

#include <string>

namespace CLI {
class App;
}

struct GlobalOptions {
    std::string system_dir;  // --system DIR; empty: $PELORAND_HOME or the default
    int exit_code = 0;       // set by the command that ran
};

// Adds every sub-command to the application.
void register_commands(CLI::App& app, GlobalOptions& global);
