// The board's screens a sysop may write as display files of the text
// folder, each in place of the host's built-in text: NAME.ANS for a
// caller with ANSI, NAME.ASC for one without (and for an ANSI caller where
// there is no .ANS); where NAME1.ANS to NAME9.ANS exist, one of them at
// random, with the .ASC of the same number for a plain caller (else
// NAME.ASC).  The files are shown as they are (display files take no
// markup); the host's keys and prompts stay its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct System;

enum class BoardScreen {
    Welcome,  // before the name prompt
    NewUser,  // before a registration's password
    Logon,    // after the login, before the menu
    Menu,     // above the menu's choice prompt
    Goodbye,  // the caller's own goodbye
    TimeUp,   // no time left today, at the login or during the call
    Idle,     // the call ended after inactivity_seconds without a key
    Kicked,   // the sysop's kick (its words, if any, below)
    Closed,   // the board going down
};

inline constexpr BoardScreen BOARD_SCREENS[] = {
    BoardScreen::Welcome, BoardScreen::NewUser, BoardScreen::Logon,
    BoardScreen::Menu,    BoardScreen::Goodbye, BoardScreen::TimeUp,
    BoardScreen::Idle,    BoardScreen::Kicked,  BoardScreen::Closed,
};

// "WELCOME", "NEWUSER", ...
std::string_view board_screen_name(BoardScreen screen);

// The file of the text folder that shows the screen to this caller, or
// nothing; `pick` chooses among n numbered files (0 to n - 1).
std::optional<std::string> board_screen_file(const std::string& text_dir, BoardScreen screen,
                                             bool ansi, const std::function<size_t(size_t)>& pick);

// Whether the text folder has a file of the screen for any caller.
bool board_screen_exists(const System& system, BoardScreen screen);

// Shows the screen's file to the active host's caller (ANSI by the
// record's switches) and says true; false where there is none, and where
// it cannot be read: then the built-in text is the caller's, and the log
// says why once for each state of the file, not at every call.  Without
// `may_pause` no "More" waits for a key (the last words of a call).
bool show_board_screen(System& system, BoardScreen screen, bool may_pause = true);

// The files `pelorand text install` adds: the built-in texts of the
// screens that have one, as plain text with the board's name.
struct BuiltinScreen {
    std::string file;  // "WELCOME.ASC"
    std::string text;  // code page 437, CR LF
};
std::vector<BuiltinScreen> builtin_board_screens(System& system);
