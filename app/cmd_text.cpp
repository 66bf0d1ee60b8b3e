/*
 * Writes the board's built-in screens into the text folder, a file each, without replacing one
 * already there. register_text_command hangs `install` under `text`; its callback has with_system
 * open the system, runs install_texts on it and keeps the status as the exit code. A failure stops
 * at that screen, leaving those before it installed, so the command can simply be run again.
 */
#include "app/cmd_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "call/board_screens.h"
#include "system/system.h"
#include "system/system_log.h"

namespace {

// Each missing file written whole; one that exists is the sysop's and is
// left as it is.
int install_texts(System& system) {
    std::string dir = system.text_dir();
    for (const BuiltinScreen& screen : builtin_board_screens(system)) {
        std::string path = dir + "/" + screen.file;
        // O_EXCL makes testing and creating one step, so a file that turns up meanwhile is kept
        // too.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            std::cout << "Kept " << path << "\n";
            continue;
        }
        if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        bool whole = ::write(fd, screen.text.data(), screen.text.size()) ==
                     ssize_t(screen.text.size());
        bool closed = ::close(fd) == 0;
        // A part-written file is removed, as the next run would keep it as the sysop's own.
        if (!whole || !closed) {
            ::unlink(path.c_str());
            throw std::runtime_error(path + ": cannot be written");
        }
        system.log->write(0, "Installed the screen " + path);
        std::cout << "Installed " << path << "\n";
    }
    return 0;
}

}  // namespace

void register_text_command(CLI::App& app, GlobalOptions& global) {
    auto* text = app.add_subcommand("text", "the board's screens as display files");
    text->require_subcommand(1);
    auto* install = text->add_subcommand(
        "install", "write the built-in screens that are missing into the text folder, to edit");
    install->callback([&global] {
        global.exit_code = with_system(global, StoreCheck::Skip, install_texts);
    });
}
