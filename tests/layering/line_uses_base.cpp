// A line may include what every line shares, the node server's start of a
// node and the call: this one compiles.
#include "call/call.h"
#include "lines/base/telnet_codec.h"
#include "lines/server/node_start.h"
#include "lines/telnet/telnet_channel.h"
