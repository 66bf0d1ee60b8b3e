// No line includes another: a file of lines/ssh must not reach the telnet
// line, and this one must not compile.
#include "lines/telnet/telnet_channel.h"
