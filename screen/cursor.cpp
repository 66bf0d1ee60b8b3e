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
    host_set_color(0x70);
    host_putc(0xDB);
    host_gotoxy(cursor_column() - 1, cursor_row());
}
