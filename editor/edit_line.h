// The editor's one line-input buffer and the two wrappers through which
// every part of the editor reads a line or waits for a key, so that the
// footer keeps turning during each wait.
#pragma once

#include <cstdint>

#include "host/records.h"

inline constexpr int EDIT_BUFFER_SIZE = 100;

// The text of every line input of the editor.
extern char edit_buffer[EDIT_BUFFER_SIZE];
// How the last line input ended: 13 after Enter, 27 after Esc.
extern uint8_t edit_result;

// Edits edit_buffer in place at (col, row); the caller fills it before and
// reads it after.
void edit_line(uint8_t col, uint8_t row, uint8_t max_len, uint8_t width, uint8_t attr,
               uint8_t mode, uint8_t mask);

// Waits for any key.
void wait_key();

// Copies `text` into a record's text field, at most the field's capacity,
// and terminates it; the bytes past the terminator stay as they were.

void store_text(const RecordText& field, const char* text);

// Copies a record's text field into edit_buffer.
void load_edit_buffer(const RecordText& field);
