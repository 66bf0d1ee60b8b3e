// A file of term/ must not know the system directory: this one must not
// compile.
#include "system/user_store.h"
