/*
 * Puts the editor's state back to its load-time values and, as a separate step, draws the form
 * before entering the main loop, which never returns.
 */
#include "editor/editor_state.h"

#include <cstring>

#include "editor/address_editor.h"
#include "editor/edit_line.h"
#include "editor/editing_loop.h"
#include "editor/main_screen.h"
#include "editor/plugin_run.h"
#include "screen/key_input.h"

void reset_plugin_state() {
    speed_base = 0;
    reset_idle_context();
    reset_main_list();
    reset_address_list();
    std::memset(edit_buffer, 0, sizeof edit_buffer);
    edit_result = 0;
    reset_key_input_state();
}

void run_editor() {
    draw_main_screen();
    editing_loop();
}
