// The RLogin line may include what every line shares, the node server's
// start of a node and the door call: this one compiles.
#include "call/door_call.h"
#include "lines/base/fd_line.h"
#include "lines/rlogin/rlogin_channel.h"
#include "lines/server/node_start.h"
