// A file of sysop/ may include the session host and what lies below it:
// this one compiles.
#include "session/session_host.h"
#include "sysop/node_status.h"
#include "system/node_socket.h"
