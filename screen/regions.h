// Saved screen rectangles for pop-up boxes.
#pragma once

#include <cstddef>
#include <cstdint>

// 4004 bytes: the characters and attributes of all 80 x 25 cells, column
// by column (index (c - 1) * 25 + (r - 1)), then the rectangle.
struct RegionBuffer {
    uint8_t chars[2000];
    uint8_t attrs[2000];
    uint8_t x1, y1, x2, y2;
};
static_assert(sizeof(RegionBuffer) == 4004);

// Null: allocates a buffer (null when that fails); either way clears the
// cells.  The caller releases it with std::free.
RegionBuffer* alloc_region(RegionBuffer* buffer);

// Checks the rectangle (a bad one prints its message and ends the run),
// then copies its cells from the local screen.
void save_region(RegionBuffer* buffer, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);

// Prints the saved cells again through the host, row by row.
void restore_region(const RegionBuffer* buffer);

// A cell of the local screen; the cursor is left on the cell.
uint8_t read_screen_char(uint8_t column, uint8_t row);
uint8_t read_screen_attr(uint8_t column, uint8_t row);

// The allocator behind alloc_region (std::malloc unless replaced), so that
// a test can make an allocation fail.
using RegionAllocator = void* (*)(size_t size);
void set_region_allocator(RegionAllocator allocator);
