/*
 * Keeps one text buffer and the shared idle state behind short calls. A field is edited by
 * load_edit_buffer, edit_line and store_text, in that order, and edit_result then tells how the
 * input ended.
 */
#include "editor/edit_line.h"

#include <cstring>

#include "editor/main_screen.h"
#include "host/records.h"
#include "screen/key_input.h"
#include "screen/line_input.h"

char edit_buffer[EDIT_BUFFER_SIZE];
uint8_t edit_result;

void edit_line(uint8_t col, uint8_t row, uint8_t max_len, uint8_t width, uint8_t attr,
               uint8_t mode, uint8_t mask) {
    EditorIdleContext& idle = editor_idle;
    // The field shows its own typing position; a block cursor at the park
    // position would only confuse.
    idle.settings.block_cursor = 0;
    input_field(edit_buffer, &edit_result, col, row, max_len, width, attr, 0xF9, 1, mode, mask, 0,
                0, idle.frames, &idle.control, &idle.settings, &idle.release_polls_left,
                &idle.state);
    // Whatever the input left in the settings, the next wait starts with these.
    idle.settings.park_col = 79;
    idle.settings.park_row = 24;
    idle.settings.block_cursor = 1;
}

void wait_key() {
    EditorIdleContext& idle = editor_idle;
    get_key(idle.frames, &idle.control, &idle.settings, &idle.release_polls_left, &idle.state);
}

void store_text(const RecordText& field, const char* text) {
    // A text that fills the field puts its terminator at data()[capacity()], so the capacity must
    // not count that byte.
    size_t n = strnlen(text, field.capacity());
    std::memcpy(field.data(), text, n);
    field.data()[n] = '\0';
}

void load_edit_buffer(const RecordText& field) {
    std::string_view text = field.view();
    // At most 99 characters, which leaves the last byte for the terminator.
    size_t n = text.size() < EDIT_BUFFER_SIZE - 1 ? text.size() : EDIT_BUFFER_SIZE - 1;
    std::memcpy(edit_buffer, text.data(), n);
    edit_buffer[n] = '\0';
}
