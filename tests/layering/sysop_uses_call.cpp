// The sysop's desk sits below the call: a file of sysop/ must not include
// the call, and this one must not compile.
#include "call/call_backend.h"
