// No line includes another: the door speaks telnet through lines/base's
// codec, never through the telnet line, and this one must not compile.
#include "lines/telnet/telnet_channel.h"
