// `pelorand door DROPFILE` once the system is open: the caller's line as
// the drop file (or the command line) chooses it, the probe, the editor
// for the door profile, and what goes back to the host at the end.
#pragma once

#include <string>

#include "lines/door/drop_file.h"
#include "system/system.h"

struct DoorRunSetup {
    DropFile drop;
    DropCharset charset = DropCharset::Cp437;
    std::string board;    // UTF-8, never empty here
    bool telnet = false;  // --telnet: the socket carries telnet
    bool stdio = false;   // --stdio: standard input and output whatever the file says
    int socket = -1;      // the checked socket of line type 2; -1: none
    int connected = -1;   // --connect's connection; -1: none
    std::string changes_file;  // --changes FILE; empty: none
    int probe_timeout_ms = 2000;
};

// The exit status: 0 for a run that ended (the caller left, a limit, the
// carrier lost), 1 for one that could not run or lost a change.
// Messages for the sysop go to the log, and to `errors` (standard error).
int run_door(System& system, const DoorRunSetup& setup);

// The socket check's reason for a drop file's socket that cannot be
// used, as the file's line 2 at fault; empty when it can.
std::string inherited_socket_problem(const DropFile& drop);
