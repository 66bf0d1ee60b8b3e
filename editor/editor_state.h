// Entry points of the editor proper, called by the run once start-up is
// done, and the reset of its state.
#pragma once

// Draws the main screen and runs the editing loop; ends the run through
// leave_plugin.
void run_editor();
