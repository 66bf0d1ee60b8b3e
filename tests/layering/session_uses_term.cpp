// A file of session/ may include the terminal and the system: this one
// compiles.
#include "session/line.h"
#include "system/user_store.h"
#include "term/terminal.h"
