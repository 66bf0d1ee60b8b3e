// Menu entry K, the caller's own SSH keys, a host screen run with the
// active host's services: the keys listed (type, fingerprint, comment,
// when added), one added by pasting its public key line (checked as
// `pelorand user key add` checks it, at most [ssh] max_keys_per_user, the
// line taken up to 8 KiB and shown as its type, fingerprint and comment),
// one removed by its number.  Every change asks for the password first
// and is logged.
#pragma once

#include <string>

#include "host/records.h"

struct System;

inline constexpr size_t LONGEST_KEY_LINE = 8192;

struct OwnKeysSetup {
    System* system = nullptr;
    int node = 0;
    std::string peer;
    // The caller came in without a password of ours (an SSH key): a wrong
    // password is told where to turn.
    bool logged_in_by_key = false;
};

// Runs the screen for `user`; the answer for the menu.
std::string own_keys_screen(const OwnKeysSetup& setup, UserRecord& user);
