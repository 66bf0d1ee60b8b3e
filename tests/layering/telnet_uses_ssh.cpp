// No line includes another: a file of lines/telnet must not reach the SSH
// line, and this one must not compile.
#include "lines/ssh/ssh_channel.h"
