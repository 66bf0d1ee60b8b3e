// The texts of the caller's own account: the login's one-time code, the
// screens of menu entries T (terminal settings), K (SSH keys) and A
// (one-time codes).
#pragma once

namespace account_text {
// The prompts end in a space so that the typed answer stands apart from them.
inline constexpr const char* CODE_PROMPT = "Code: ";
inline constexpr const char* WRONG_CODE = "Wrong code.";
// The %d takes an int, the number of codes left. The A in brackets is MENU_CODES of
// call/account_menu.h, so a new menu key must be changed here too.
inline constexpr const char* RECOVERY_LEFT =
    "Recovery code taken; %d left. Enrol again from the menu (A) before they run out.";
inline constexpr const char* CODES_UNREADABLE =
    "Your one-time codes cannot be checked. Please ask the sysop.";
}  // namespace account_text

namespace account_text {
inline constexpr const char* CODES_TITLE = "One-time codes for the login";
inline constexpr const char* CODES_REQUIRED =
    "Callers of your level log in with a one-time code as well: please enrol now.";
inline constexpr const char* CODES_EXPLAIN =
    "After your password the login will ask for a code from an authenticator app.";
inline constexpr const char* PASSWORD_FIRST = "Your password first: ";
inline constexpr const char* WRONG_PASSWORD = "Wrong password.";
// This line and the next are one sentence in two parts, with room between them for the code to
// scan; the comma and the small "or" depend on that order.
inline constexpr const char* SCAN_THIS = "Scan this code with your app,";
inline constexpr const char* OR_TYPE = "or type this secret into it:";
inline constexpr const char* CONFIRM_PROMPT = "The code your app shows now: ";
// The words promise that a wrong code leaves the account as it was, so this fits only where
// nothing has been stored yet.
inline constexpr const char* NOT_CONFIRMED = "That is not the app's code; nothing was changed.";
inline constexpr const char* RECOVERY_TITLE =
    "Your recovery codes. Each lets you in once without the app.";
// A promise to the caller: a screen that showed the same codes a second time would make it untrue.
inline constexpr const char* RECOVERY_KEEP =
    "Write them down now and keep them safe: they are not shown again.";
inline constexpr const char* PRIVATE_NOTE =
    "(Hidden from recordings and spies.)";
inline constexpr const char* ANY_KEY = "Press any key to go on.";
inline constexpr const char* ENROLLED = "One-time codes are on for your login.";
// One int for the %d, as in RECOVERY_LEFT.
inline constexpr const char* ARE_ON =
    "One-time codes are on for your login; %d recovery codes left.";
inline constexpr const char* SWITCH_OFF_QUESTION = "Switch them off (Y/N)? ";
inline constexpr const char* SWITCHED_OFF = "One-time codes are off. You may enrol again (A).";
inline constexpr const char* LEFT_AS_THEY_WERE = "Nothing was changed.";
inline constexpr const char* CODES_NEEDED =
    "Without one-time codes you cannot log in. Goodbye!";
inline constexpr const char* NO_PASSWORD_OF_OURS =
    "You logged in without a password of this board; please ask the sysop.";
}  // namespace account_text

namespace account_text {
inline constexpr const char* SETTINGS_TITLE = "Terminal settings";
inline constexpr const char* CHARSET_NOW = "Character set: %s";
// The digits are the answers themselves, so their order here must agree with the code that reads
// the choice.
inline constexpr const char* CHARSET_QUESTION =
    "1 automatic, 2 code page 437, 3 UTF-8, 4 7-bit, Enter keeps it: ";
inline constexpr const char* CHARSET_FIXED_HERE =
    "The sysop fixes the character set of this line; your choice counts on the others.";
inline constexpr const char* WINDOW_NOW = "Window: %s";
inline constexpr const char* WINDOW_QUESTION = "A automatic, F fixed, Enter keeps it: ";
// The limits are written out in the text, here and for the rows; a change of the accepted range
// has to be made in both prompts as well.
inline constexpr const char* COLUMNS_PROMPT = "Columns (20 to 255): ";
inline constexpr const char* ROWS_PROMPT = "Rows (20 to 255): ";
inline constexpr const char* PATTERN_TITLE = "Test pattern: lines, shading and the 16 colours";
inline constexpr const char* KEEP_QUESTION = "Keep these settings (Y/N)? ";
inline constexpr const char* SETTINGS_KEPT = "Terminal settings kept.";
inline constexpr const char* SETTINGS_BACK = "Back to the settings before.";
// The same words as LEFT_AS_THEY_WERE, but a separate constant: rewording one leaves the other as
// it is.
inline constexpr const char* SETTINGS_SAME = "Nothing was changed.";
}  // namespace account_text

namespace account_text {
inline constexpr const char* KEYS_TITLE = "Your SSH keys";
inline constexpr const char* NO_KEYS = "You have no SSH keys; you log in with your password.";
inline constexpr const char* KEYS_QUESTION = "A add, R remove, Enter back: ";
// The %d takes the number of keys as an int, so the limit itself is not fixed in this text.
inline constexpr const char* KEYS_FULL = "You have %d keys, as many as this board takes.";
inline constexpr const char* PASTE_KEY =
    "Paste your public key line (as in ~/.ssh/id_ed25519.pub), then Enter:";
inline constexpr const char* KEY_ADDED = "Key added: %s";
// The %s is the reason. The full stop is already here, so the reason should come without one and
// read on after the colon.
inline constexpr const char* KEY_REFUSED = "Not added: %s.";
inline constexpr const char* REMOVE_WHICH = "The number of the key to remove: ";
inline constexpr const char* KEY_REMOVED = "Key removed: %s";
inline constexpr const char* NO_SUCH_KEY = "There is no key of that number.";
}  // namespace account_text
