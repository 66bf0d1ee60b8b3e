// The main menu's entries of the caller's own account, whatever the menu
// shows: T, the terminal settings; K, the SSH keys; A, the one-time codes.
#pragma once

inline constexpr char MENU_TERMINAL = 'T';
inline constexpr char MENU_KEYS = 'K';
inline constexpr char MENU_CODES = 'A';

inline bool is_account_key(char c) {
    return c == MENU_TERMINAL || c == MENU_KEYS || c == MENU_CODES;
}
