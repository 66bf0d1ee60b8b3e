// The login's second factor, after the right password (or an SSH key):
// "Code:" for a caller with one-time codes.  A wrong code, or one taken
// before, is a failed login like a wrong password, counted for the address
// and for the name; a recovery code is taken once.
#pragma once

#include <string>

#include "host/records.h"

struct System;
class PasswordTries;

enum class SecondFactor {
    Passed,   // no codes, or a right one
    Failed,   // a wrong code, counted and said
    Refused,  // the address is out of tries, or the codes cannot be checked: the call ends
};

// Asks for and checks the code with the active host's services.
SecondFactor ask_login_code(System& system, PasswordTries& tries, UserRecord user,
                            int node, const std::string& peer);
