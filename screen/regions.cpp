#include "screen/regions.h"

#include <cstdlib>
#include <cstring>

#include "host/host_services.h"
#include "host/plugin_entry.h"

namespace {

RegionAllocator g_allocator = nullptr;

int cell_index(int column, int row) { return (column - 1) * 25 + (row - 1); }

// The one failure of the library that ends the run: a rectangle that does
// not lie on the screen.  The name of the first bad coordinate goes out as
// it stands, then the host gets its chance to tidy up before we leave.
[[noreturn]] void bad_coordinate(const char* name) {
    host_print("%s \x81ng\x81ltiger Wert !", name);
    host_before_exit();
    leave_plugin();
}

bool rectangle_on_screen(int x1, int y1, int x2, int y2) {
    return x1 >= 1 && x1 <= 80 && x2 >= x1 && x2 <= 80 && y1 >= 1 && y1 <= 25 && y2 >= y1 &&
           y2 <= 25;
}

}  // namespace

void set_region_allocator(RegionAllocator allocator) { g_allocator = allocator; }

RegionBuffer* alloc_region(RegionBuffer* buffer) {
    if (buffer == nullptr) {
        void* block = g_allocator != nullptr ? g_allocator(sizeof(RegionBuffer))
                                             : std::malloc(sizeof(RegionBuffer));
        if (block == nullptr) return nullptr;
        buffer = static_cast<RegionBuffer*>(block);
    }
    // The rectangle bytes are left alone: save_region always writes them.
    std::memset(buffer->chars, 0, sizeof buffer->chars);
    std::memset(buffer->attrs, 0, sizeof buffer->attrs);
    return buffer;
}

void save_region(RegionBuffer* buffer, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    if (x1 < 1 || x1 > 80) bad_coordinate("x1");
    if (x2 < 1 || x2 > 80 || x2 < x1) bad_coordinate("x2");
    if (y1 < 1 || y1 > 25) bad_coordinate("y1");
    if (y2 < 1 || y2 > 25 || y2 < y1) bad_coordinate("y2");

    buffer->x1 = x1;
    buffer->y1 = y1;
    buffer->x2 = x2;
    buffer->y2 = y2;
    for (int c = x1; c <= x2; ++c) {
        for (int r = y1; r <= y2; ++r) {
            int i = cell_index(c, r);
            buffer->chars[i] = read_screen_char(uint8_t(c), uint8_t(r));
            buffer->attrs[i] = read_screen_attr(uint8_t(c), uint8_t(r));
        }
    }
}

void restore_region(const RegionBuffer* buffer) {
    // A buffer that was never saved holds whatever the allocator left in
    // the rectangle bytes; reading cells by them would run past the buffer.
    if (!rectangle_on_screen(buffer->x1, buffer->y1, buffer->x2, buffer->y2)) return;
    // Every cell goes out with its own colour and position, so the host
    // needs to know nothing about what surrounded the box.
    for (int r = buffer->y1; r <= buffer->y2; ++r) {
        for (int c = buffer->x1; c <= buffer->x2; ++c) {
            int i = cell_index(c, r);
            host_set_color(buffer->attrs[i]);
            host_gotoxy(c, r);
            host_print("%c", buffer->chars[i]);
        }
    }
}

uint8_t read_screen_char(uint8_t column, uint8_t row) {
    host_screen_set_cursor(column - 1, row - 1);
    return host_screen_read_char();
}

uint8_t read_screen_attr(uint8_t column, uint8_t row) {
    host_screen_set_cursor(column - 1, row - 1);
    return host_screen_read_attr();
}
