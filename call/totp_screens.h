// Menu entry A, the caller's one-time codes, a host screen run with the
// active host's services: enrolment after the password (the secret as
// base32 text and as a QR code, in 7-bit mode the text alone, confirmed by
// a first code; then ten recovery codes shown once), or, for a caller
// enrolled already, switching them off after the password and a code.
// While the secret or the recovery codes are on the screen, the call's
// recording, the spies and the sysop's screen requests are paused
// (`set_private`).
#pragma once

#include <functional>
#include <string>

#include "host/records.h"

struct System;

struct CodeScreenSetup {
    System* system = nullptr;
    int node = 0;
    std::string peer;
    // The board's name for the caller's app (UTF-8).
    std::string issuer;
    // Pauses (true) and resumes (false) whatever watches the caller's
    // screen; may be empty.
    std::function<void(bool)> set_private;
    // The login demands the enrolment ([login] require_totp_level): no
    // switching off, and the caller is told why.
    bool required = false;
};

// Runs the screen for `user` (as stored); the answer for the menu.
// `enrolled` tells afterwards whether the caller has codes.
std::string codes_screen(const CodeScreenSetup& setup, UserRecord& user, bool* enrolled = nullptr);

// A caller who had to enrol and did not: the screen's answer and the
// goodbye, for the call ends.
void say_not_enrolled(const std::string& answer);
