// The texts of the caller's own account: the login's one-time code, the
// screens of menu entries T (terminal settings), K (SSH keys) and A
// (one-time codes).
#pragma once

namespace account_text {
inline constexpr const char* CODE_PROMPT = "Code: ";
inline constexpr const char* WRONG_CODE = "Wrong code.";
inline constexpr const char* RECOVERY_LEFT =
    "Recovery code taken; %d left. Enrol again from the menu (A) before they run out.";
inline constexpr const char* CODES_UNREADABLE =
    "Your one-time codes cannot be checked. Please ask the sysop.";
}  // namespace account_text
