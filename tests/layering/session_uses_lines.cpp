// A file of session/ must not know how its caller arrived: this one must
// not compile.
#include "lines/telnet/telnet_channel.h"
