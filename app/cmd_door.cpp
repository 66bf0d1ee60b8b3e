// `pelorand door DROPFILE [--board NAME] [--charset cp437|utf-8]
// [--telnet] [--stdio] [--connect HOST:PORT] [--changes FILE]` and
// `pelorand door --check DROPFILE`.
//
// The drop file is read first and the socket it names checked before the
// door opens anything of its own; a file it cannot use ends the run with
// one line and status 2, nothing written.  The system directory is made
// on first use, without a sysop's password (door runs have no sysop to
// ask), under a lock beside it, so that two first runs at once both use
// the one made.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/cmd_door.h"
#include "lines/door/door_line.h"
#include "lines/door/door_run.h"
#include "lines/door/drop_file.h"
#include "lines/ssh/host_key.h"
#include "system/password_hash.h"
#include "system/system.h"
#include "system/system_config.h"
#include "system/system_log.h"

namespace {

// The exit status of a drop file that cannot be used.
constexpr int UNUSABLE_DROP_FILE = 2;
// The sysop of a system a door run made: nobody knows the password until
// `user passwd` gives one.
constexpr const char* DOOR_SYSOP = "Sysop";

struct DoorArgs {
    std::string drop_file;
    bool check = false;
    std::string board;
    std::string charset = "cp437";
    bool telnet = false;
    bool stdio = false;
    std::string connect;
    std::string changes;
};

std::string unix_user(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

// Made once, whoever comes first: the others wait at the lock and find it
// made.
void make_system_once(const std::string& dir) {
    std::filesystem::path place(dir);
    std::filesystem::path parent = place.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    std::string lock_path = (parent / ("." + place.filename().string() + ".making")).string();
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(lock_path + ": " + std::strerror(errno));
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    try {
        if (!system_exists(dir)) {
            std::string key_file = std::filesystem::path(host_key_path("")).filename();
            std::vector<InitPart> parts = {{{key_file, key_file + ".new"},
                                            [](const std::string& building) {
                                                load_or_create_host_key(building);
                                            }}};
            std::string password = unknown_password();
            create_system(dir, DOOR_SYSOP, password, parts);
            wipe(password);
            SystemLog(log_path(dir)).write(0, "System made by a door run; the sysop \"" +
                                                  std::string(DOOR_SYSOP) +
                                                  "\" has no password until `pelorand user "
                                                  "passwd` gives one");
        }
    } catch (...) {
        ::unlink(lock_path.c_str());
        ::close(fd);
        throw;
    }
    ::unlink(lock_path.c_str());
    ::close(fd);
}

// The store that cannot be opened, said with the Unix users at play: a
// door is started by the host as whoever runs the host, which is often
// not who made the system.
std::string store_problem(const std::string& dir, const std::exception& e) {
    struct stat st {};
    std::string message = e.what();
    message += " (running as the Unix user " + unix_user(::geteuid());
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
        message += "; " + dir + " belongs to " + unix_user(st.st_uid) +
                   ": run the door as that user";
    }
    return message + ")";
}

int run_door_command(const GlobalOptions& global, const DoorArgs& args) {
    DropCharset charset = args.charset == "utf-8" ? DropCharset::Utf8 : DropCharset::Cp437;
    DropFile drop;
    try {
        drop = read_drop_file(args.drop_file, charset);
    } catch (const DropFileError& e) {
        std::cerr << "pelorand door: " << e.what() << "\n";
        return UNUSABLE_DROP_FILE;
    }
    if (args.check) {
        // The socket is the run's, handed over by the host: a check from a
        // shell has none, and says so without refusing the file.
        std::cout << describe_drop_file(drop);
        if (!inherited_socket_problem(drop).empty()) {
            std::cout << "socket check: not open here; checked when the host starts the run\n";
        }
        if (!args.board.empty()) std::cout << "board: " << args.board << "\n";
        return 0;
    }
    // Checked before the door opens a descriptor of its own, so that the
    // number cannot be one of ours.
    if (args.connect.empty() && !args.stdio) {
        if (std::string problem = inherited_socket_problem(drop); !problem.empty()) {
            std::cerr << "pelorand door: " << problem << "\n";
            return UNUSABLE_DROP_FILE;
        }
    }
    std::string dir = resolve_system_dir(global.system_dir);
    if (args.board.empty() && !system_exists(dir)) {
        std::cerr << "pelorand door: no board: give --board NAME (or [door] board in "
                  << config_path(dir) << ")\n";
        return 1;
    }
    try {
        make_system_once(dir);
    } catch (const std::exception& e) {
        std::cerr << "pelorand door: cannot make the system in " << dir << ": " << e.what()
                  << "\n";
        return 1;
    }
    System system;
    try {
        system = open_system(dir, StoreCheck::Skip);
    } catch (const StoreError& e) {
        std::cerr << "pelorand door: " << store_problem(dir, e) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "pelorand door: " << e.what() << "\n";
        return 1;
    }
    DoorRunSetup setup;
    setup.drop = drop;
    setup.charset = charset;
    setup.board = args.board.empty() ? system.config.door_board : args.board;
    if (setup.board.empty()) {
        std::cerr << "pelorand door: no board: give --board NAME (or [door] board in "
                  << config_path(dir) << ")\n";
        return 1;
    }
    setup.telnet = args.telnet;
    setup.stdio = args.stdio;
    if (drop.line_type == DropLineType::Socket) setup.socket = drop.socket;
    setup.changes_file = args.changes;
    if (!args.connect.empty()) {
        try {
            setup.connected = connect_back(args.connect);
        } catch (const std::exception& e) {
            std::cerr << "pelorand door: " << e.what() << "\n";
            return 1;
        }
    }
    int status = run_door(system, setup);
    if (setup.connected >= 0) ::close(setup.connected);
    return status;
}

}  // namespace

void register_door_command(CLI::App& app, GlobalOptions& global) {
    auto args = std::make_shared<DoorArgs>();
    CLI::App* cmd = app.add_subcommand(
        "door", "run the profile editor as a door of another board, for the caller its drop "
                "file (DOOR32.SYS or DOOR.SYS) names");
    cmd->add_option("DROPFILE", args->drop_file, "the drop file the host wrote")->required();
    cmd->add_flag("--check", args->check,
                  "only read the drop file and say what a run would use");
    cmd->add_option("--board", args->board,
                    "the board's name, which keys its callers' profiles (else [door] board)");
    cmd->add_option("--charset", args->charset, "how the host wrote the names (default cp437)")
        ->check(CLI::IsMember({"cp437", "utf-8"}));
    cmd->add_flag("--telnet", args->telnet,
                  "the socket carries the caller's telnet connection unprocessed");
    CLI::Option* stdio = cmd->add_flag(
        "--stdio", args->stdio, "the caller on standard input and output, whatever the file says");
    cmd->add_option("--connect", args->connect,
                    "connect to HOST:PORT for the caller, for hosts that want the door to "
                    "connect back")
        ->excludes(stdio);
    cmd->add_option("--changes", args->changes,
                    "write the changed fields as JSON (in `user set`'s names) to FILE at the end");
    cmd->callback([args, &global] { global.exit_code = run_door_command(global, *args); });
}
