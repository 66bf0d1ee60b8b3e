// The door may include what every line shares and the call: this one
// compiles.
#include "call/door_call.h"
#include "lines/base/raw_mode.h"
#include "lines/base/telnet_codec.h"
#include "lines/door/door_line.h"
