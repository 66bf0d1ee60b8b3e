// The node server may include what the lines share and the call: this one
// compiles.
#include "call/call_backend.h"
#include "lines/base/telnet_codec.h"
#include "lines/server/node_server.h"
