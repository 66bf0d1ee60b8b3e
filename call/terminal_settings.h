// Menu entry T, the caller's terminal settings, a host screen run with the
// active host's services: the character set (automatic, code page 437,
// UTF-8, 7-bit) and the window (automatic, or fixed columns and rows),
// then a test pattern of box drawing, shading and the 16 colours drawn
// with the new settings, and "Keep these settings (Y/N)?": without a Y
// within 15 seconds the old settings come back by themselves.
//
// A choice other than automatic wins over the terminal probe at every
// later call, on every line whose sysop left `charset = "auto"`; 7-bit is
// the editor's IBM Graphics switch, off.  The choice is kept beside the
// record (TerminalChoice); a fixed window is the record's screen width
// and length.
#pragma once

#include <functional>
#include <string>

#include "host/records.h"
#include "system/user_store.h"
#include "term/window_size.h"

struct System;

inline constexpr uint32_t KEEP_SETTINGS_MS = 15000;
inline constexpr int SMALLEST_FIXED_WINDOW = 20;

// What the settings are: the stored choice, 7-bit (the record's switch)
// and the fixed window's size.
struct TerminalSettings {
    TerminalChoice choice;
    bool seven_bit = false;
    WindowSize window;  // the fixed one, when choice.fixed_window
    bool operator==(const TerminalSettings&) const = default;
};

// The words for the log and the screen: "code page 437, window 100 x 30".
std::string describe(const TerminalSettings& settings);

struct TerminalSettingsSetup {
    System* system = nullptr;
    int node = 0;
    // Puts settings in force for the call from the next screen on (the
    // terminal, the record's switch and size).
    std::function<void(const TerminalSettings&)> apply;
    // The line lets the caller's character set win: the sysop fixed
    // none for it (the console and the web have their own).
    bool charset_choosable = true;
};

// The settings now in force for `user` (as stored and in the record).
TerminalSettings current_settings(System& system, UserRecord& user);

// Runs the screen; the answer for the menu.
std::string terminal_settings_screen(const TerminalSettingsSetup& setup, UserRecord& user);
