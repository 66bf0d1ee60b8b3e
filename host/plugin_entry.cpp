/*
 * Unwinds by exception, so destructors run on the way out.
 */
#include "host/plugin_entry.h"

void leave_plugin() { throw PluginLeave{}; }
