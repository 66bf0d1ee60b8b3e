// The password asked again before a change to the caller's own account
// (their SSH keys, their one-time codes): whoever left a logged-in call
// unattended cannot change how the account is let in.
#pragma once

#include <string>
#include <string_view>

struct System;

// Asks for the password with the active host's services, masked with
// `mask`, and checks it against the store.  A store that cannot be read
// counts as a wrong password, said in the log; a wrong one is logged as
// `wrong_line`.  The typed text is wiped.
bool password_asked_again(System& system, int node, std::string_view name_cp437, char mask,
                          const std::string& wrong_line);
