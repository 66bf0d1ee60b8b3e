#include "screen/cursor.h"

#include "host/host_services.h"

uint8_t cursor_column() {
    int col0 = 0, row0 = 0;
    host_screen_get_cursor(&col0, &row0);
    return uint8_t(col0 + 1);
}

uint8_t cursor_row() {
    int col0 = 0, row0 = 0;
    host_screen_get_cursor(&col0, &row0);
    return uint8_t(row0 + 1);
}

void draw_block_cursor() {
    // One back from where the cursor went is the block, except in the last
    // column: a character there leaves the cursor standing on it (the wrap
    // waits for the next character), and one back would be the cell before.
    const uint8_t column = cursor_column();
    const uint8_t row = cursor_row();
    host_set_color(0x70);
    host_putc(0xDB);
    const uint8_t after_column = cursor_column();
    const uint8_t after_row = cursor_row();
    const bool stayed = after_column == column && after_row == row;
    host_gotoxy(stayed ? after_column : after_column - 1, after_row);
}
