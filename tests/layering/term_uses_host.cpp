// A file of term/ may include the host boundary: this one compiles.
#include "host/records.h"
#include "term/local_screen.h"
