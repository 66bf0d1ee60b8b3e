// The cursor as the local screen reports it, and the block cursor.
#pragma once

#include <cstdint>

// 1-based column and row of the local screen's cursor.
uint8_t cursor_column();
uint8_t cursor_row();

// A full block in black on light grey at the cursor, the cursor left on it
// and the colour left at 0x70.
void draw_block_cursor();
