#include "editor/editor_state.h"

#include "editor/plugin_run.h"

void reset_plugin_state() { speed_base = 0; }

// The main screen and the editing loop come later; until then the run ends
// after the wipe.
void run_editor() {}
