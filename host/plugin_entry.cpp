#include "host/plugin_entry.h"

void leave_plugin() { throw PluginLeave{}; }

int run_plugin(int argc, char** argv) {
    try {
        plugin_main(argc, argv);
    } catch (const PluginLeave&) {
        // The normal way out of a run.
    }
    return 0;
}
