// One caller's visit on a node: take a node, log in, run the plug-in with
// the system behind it, count the call.  The console and the telnet nodes
// both come through here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/login.h"
#include "session/session_host.h"
#include "system/system_files.h"

struct VisitResult {
    enum class Outcome { Done, LoginFailed, NoFreeNode, LineDropped };
    Outcome outcome = Outcome::Done;
    int node = 0;
};

// Takes the lowest free node, runs the login with `options` (node and
// mask character filled in here) and, when it succeeds, the plug-in.
// `keep_going` is the runner's own test at every poll (see
// SystemBackend::also_keep_going).
VisitResult run_visit(SystemFiles& system, Line& channel, Terminal& terminal,
                      LoginOptions options, uint32_t baud,
                      std::function<bool(SessionHost&, std::string&)> keep_going = {});
