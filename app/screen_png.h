// An 80 x 25 screen as a PNG picture, drawn by libansilove in its code
// page 437 font (8 x 16 pixels a cell), so that a sysop can show a screen
// without a terminal.
#pragma once

#include <string>
#include <vector>

#include "term/local_screen.h"

// The font's cell in pixels, which gives the picture's size.
inline constexpr int PNG_CELL_WIDTH = 8;
inline constexpr int PNG_CELL_HEIGHT = 16;

// The cells row by row, 80 x 25.
std::vector<ScreenCell> screen_cells(const LocalScreen& screen);

// Writes the picture of `cells` (80 x 25, row by row) to `path`; throws
// std::runtime_error with the reason.
void write_screen_png(const std::vector<ScreenCell>& cells, const std::string& path);
