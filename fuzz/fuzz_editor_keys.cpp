// The whole profile editor under any keys: main list, fields, boxes, Esc.
#include "editor/editor_state.h"
#include "editor/plugin_run.h"
#include "fuzz/fuzz_key_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_key_host::install(data, size);
    reset_plugin_state();
    try {
        run_editor();
    } catch (const PluginLeave&) {
    }
    return 0;
}
