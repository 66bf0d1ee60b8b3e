// A relative include reaches past every include path the build gives a
// folder, so the source scan must find this one.
#include "../session/line.h"
