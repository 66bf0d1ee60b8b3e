// The login's second factor over the store and the system's code key:
// what a caller typed at "Code:" checked (a one-time code of the window,
// taken once, or one of the recovery codes), and an enrolment kept.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/user_store.h"

enum class CodeCheck {
    Taken,         // a code of the window, not taken before
    RecoveryUsed,  // one of the recovery codes, gone now
    Wrong,         // neither
    Replayed,      // a right code whose step was taken already
    Unreadable,    // the secret cannot be opened: the code key is lost or another's
};

struct CodeAnswer {
    CodeCheck check = CodeCheck::Wrong;
    size_t recovery_left = 0;  // after RecoveryUsed
};

// Whether the user has codes switched on.
bool has_codes(UserStore& store, std::string_view name_cp437);

// Checks `typed` for the user (who has codes) at `now`.  Throws StoreError
// when the store fails, std::runtime_error when the key file cannot be
// read.
CodeAnswer check_login_code(UserStore& store, const std::string& system_dir,
                            std::string_view name_cp437, std::string_view typed, std::time_t now);

// Keeps a confirmed enrolment: the secret sealed with the system's key
// (made when missing), `confirmed_step` as taken, so that the code that
// confirmed it counts no more, and new recovery codes, whose plain text is
// returned to be shown once.
std::vector<std::string> keep_enrolment(UserStore& store, const std::string& system_dir,
                                        std::string_view name_cp437, std::string_view secret,
                                        int64_t confirmed_step);

// Switches the user's codes off; false when there were none.
bool switch_codes_off(UserStore& store, std::string_view name_cp437);
