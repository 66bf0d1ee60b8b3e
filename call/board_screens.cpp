/*
 * Chooses and shows the sysop's own text files for the fixed moments of a call, and supplies
 * built-in texts under the same file names. show_board_screen works out whether the caller has
 * ANSI, lets board_screen_file pick a name, then reads and shows the file. It returns false when
 * there is no file or it cannot be read, which leaves the built-in text to its caller. An
 * unreadable file is logged once for each state it is in, with a notes file in the system
 * directory as the memory shared by the nodes.
 */
#include "call/board_screens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "call/call_texts.h"
#include "call/display_file.h"
#include "host/records.h"
#include "system/system.h"
#include "term/terminal.h"

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as present even when its target is
    // missing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Where the files that could not be shown are noted with their state, so
// that the log says so once for each change of the file, for every node.
std::string problems_path(const System& system) { return system.dir + "/nodes/screen-problems"; }

// "size mtime", or the error of lstat.
std::string file_state(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::strerror(errno);
    // The mode is part of the state, so a chmod that leaves size and time alone still makes a new
    // entry.
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode);
}

void note_problem_once(System& system, const std::string& file, const std::string& path) {
    std::string entry = file + " " + file_state(path);
    {
        std::ifstream in(problems_path(system));
        for (std::string line; std::getline(in, line);) {
            // Every earlier line is compared, not just the last, so a file that returns to a state
            // already noted is not logged again.
            if (line == entry) return;
        }
    }
    // O_APPEND puts each node's line at the end of the file, not over another's. If the notes
    // cannot be opened, the log line below is still written.
    int fd = ::open(problems_path(system).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                    0600);
    if (fd >= 0) {
        std::string line = entry + "\n";
        ssize_t ignored = ::write(fd, line.data(), line.size());
        (void)ignored;
        ::close(fd);
    }
    system.log->write(0, "Cannot show the screen " + file + " (" + path +
                             " is no regular file that can be read); the built-in text is shown");
}

}  // namespace

std::string_view board_screen_name(BoardScreen screen) {
    switch (screen) {
        case BoardScreen::Welcome: return "WELCOME";
        case BoardScreen::NewUser: return "NEWUSER";
        case BoardScreen::Logon: return "LOGON";
        case BoardScreen::Menu: return "MENU";
        case BoardScreen::Goodbye: return "GOODBYE";
        case BoardScreen::TimeUp: return "TIMEUP";
        case BoardScreen::Idle: return "IDLE";
        case BoardScreen::Kicked: return "KICKED";
        case BoardScreen::Closed: return "CLOSED";
    }
    return "";
}

std::optional<std::string> board_screen_file(const std::string& text_dir, BoardScreen screen,
                                             bool ansi, const std::function<size_t(size_t)>& pick) {
    std::string name(board_screen_name(screen));
    auto here = [&](const std::string& file) { return exists(text_dir + "/" + file); };
    std::vector<int> numbers;
    for (int n = 1; n <= 9; ++n) {
        std::string base = name + std::to_string(n);
        // For an ANSI caller only an .ANS file makes a number count. With MENU1.ASC alone the list
        // stays empty, and the choice falls to MENU.ANS and then MENU.ASC.
        if (here(base + ".ANS") || (!ansi && here(base + ".ASC"))) numbers.push_back(n);
    }
    if (!numbers.empty()) {
        // The remainder keeps the index in range whatever pick returns: with numbers 1, 4 and 7, a
        // pick of 5 gives index 2 and so file 7.
        std::string base = name + std::to_string(numbers[pick(numbers.size()) % numbers.size()]);
        if (ansi && here(base + ".ANS")) return base + ".ANS";
        if (here(base + ".ASC")) return base + ".ASC";
    }
    if (ansi && here(name + ".ANS")) return name + ".ANS";
    if (here(name + ".ASC")) return name + ".ASC";
    return std::nullopt;
}

bool board_screen_exists(const System& system, BoardScreen screen) {
    auto first = [](size_t) { return size_t(0); };
    // Both kinds of caller are tried, since a screen may have a file for only one of them. The
    // pick of 0 makes the answer the same each time.
    return board_screen_file(system.text_dir(), screen, true, first) ||
           board_screen_file(system.text_dir(), screen, false, first);
}

bool show_board_screen(System& system, BoardScreen screen, bool may_pause) {
    UserRecord* user = host_data_block.current_user;
    // With no current user, ANSI and 25 lines are assumed.
    uint32_t flags = user != nullptr ? user->user_flags() : UF_ANSI;
    bool ansi = emulation_for_flags(flags) != Emulation::Tty;
    std::string text_dir = system.text_dir();
    std::optional<std::string> file =
        board_screen_file(text_dir, screen, ansi, [](size_t count) {
            static std::mt19937 random{std::random_device{}()};
            // Both ends of the range are included, hence count - 1; count is at least 1 because
            // pick is called only when a numbered file was found.
            return std::uniform_int_distribution<size_t>(0, count - 1)(random);
        });
    if (!file) return false;
    std::optional<std::string> bytes = read_display_file(text_dir, *file, "");
    if (!bytes) {
        note_problem_once(system, *file, text_dir + "/" + *file);
        return false;
    }
    DisplayOptions options;
    options.pause = may_pause && (flags & UF_MORE_PROMPT) != 0;
    int length = user != nullptr ? user->screen_length() : 25;
    // A page is one line shorter than the screen: a length of 20 gives 19. Lengths below 2 or
    // above 25 count as 25 and give 24.
    options.page_lines = (length > 1 && length <= 25 ? length : 25) - 1;
    show_display_bytes(*bytes, options);
    return true;
}

std::vector<BuiltinScreen> builtin_board_screens(System& system) {
    std::string board(system.config_record.system_name().view());
    if (board.empty()) board = "Pelorand";
    std::string menu = "  " + board + " - main menu\r\n\r\n";
    for (const char* entry : call_text::MENU_ENTRIES) menu += std::string("  ") + entry + "\r\n";
    // NEWUSER and LOGON have no entry here, so code that looks up a built-in text must be ready to
    // find none.
    return {
        {"WELCOME.ASC", "\r\nWelcome to " + board + ".\r\n"},
        {"MENU.ASC", menu},
        {"GOODBYE.ASC", "\r\nThank you for calling. Goodbye!\r\n"},
        {"TIMEUP.ASC", std::string("\r\n") + call_text::TIME_USED_UP + "\r\n"},
        {"IDLE.ASC", "\r\nNo key for " + std::to_string(system.config.inactivity_seconds) +
                         " seconds: the call ends.\r\n"},
        {"KICKED.ASC", std::string("\r\n") + call_text::ENDED_BY_SYSOP + "\r\n"},
        {"CLOSED.ASC", std::string("\r\n") + call_text::SHUTTING_DOWN + "\r\n"},
    };
}
