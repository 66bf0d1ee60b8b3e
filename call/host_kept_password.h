#pragma once

#include <string_view>

// The record's password for a call whose caller typed none of ours: a key
// login, or a door run whose password the caller's own board keeps. A
// control byte, which line input never produces, so the editor's password
// box answers every old password as wrong and the password cannot be
// changed from such a call.
inline constexpr std::string_view HOST_KEPT_PASSWORD = "\x01";
