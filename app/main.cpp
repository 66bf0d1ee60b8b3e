/*
 * Sets up the command line, runs the chosen sub-command while parse works, and returns the status
 * that command left in the shared options.
 */
#include <CLI/CLI.hpp>

#include "app/commands.h"
#include "app/version.h"

int main(int argc, char** argv) {
    CLI::App app{"pelorand: the Pelorand profile editor and its host, for callers on the console "
                 "and over telnet, SSH and the web"};
    // Sub-commands inherit this when they are created, so it comes before register_commands;
    // --system then also works after a sub-command's name.
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", version_text(), "the program's and its libraries' versions");
    GlobalOptions global;
    app.add_option("--system", global.system_dir,
                   "system directory (default: $PELORAND_HOME, else $XDG_DATA_HOME/pelorand)");
    register_commands(app, global);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Usage errors exit 2; --help exits 0.
        return app.exit(e) == 0 ? 0 : 2;
    }
    return global.exit_code;
}
