// The values a call shows the plug-in through host_data_block besides the
// caller's record (CallValues): the system's configuration record and
// limits table, its directories, the node, the line's speed, how many users
// there are, who called last and the caller's first name.  The console,
// every line and render take them from call_values(), so that a screen text
// shows the same on each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"

class UserStore;
struct System;

// Where the values come from.
struct CallSource {
    const ConfigRecord& config;
    const std::vector<LimitsEntry>& limits;
    // The system directory; also the start directory when the working
    // directory cannot be read.
    const std::string& dir;
    // The system's users; without a store there are none to count and no
    // previous caller.
    UserStore* store = nullptr;
    int node = 1;
    uint32_t baud = 0;
};

// The values for a call of `caller` (blank before the login).  Reads the
// store's count and last caller, so call it before this call becomes the
// last one; a store that cannot be read counts no users.
CallValues call_values(const CallSource& from, const UserRecord& caller);

// The same on an opened system.
CallValues call_values(System& system, int node, uint32_t baud, const UserRecord& caller);
