#include "app/screen_png.h"

#include <ansilove.h>

#include <stdexcept>

std::vector<ScreenCell> screen_cells(const LocalScreen& screen) {
    std::vector<ScreenCell> cells;
    cells.reserve(size_t(LocalScreen::COLS * LocalScreen::ROWS));
    for (int r = 0; r < LocalScreen::ROWS; ++r) {
        for (int c = 0; c < LocalScreen::COLS; ++c) cells.push_back(screen.cell0(c, r));
    }
    return cells;
}

void write_screen_png(const std::vector<ScreenCell>& cells, const std::string& path) {
    constexpr size_t CELLS = size_t(LocalScreen::COLS * LocalScreen::ROWS);
    if (cells.size() != CELLS) throw std::runtime_error("a screen is 80 x 25 cells");
    // The cells as the binary screen format has them (character, then
    // attribute), which libansilove draws row by row at the given width:
    // exactly 25 rows, whatever the cells hold, with no control code to
    // read.  The attribute's top bit is blink, drawn as the plain
    // background as a terminal shows it between blinks.
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * CELLS);
    for (const ScreenCell& cell : cells) {
        bytes.push_back(cell.ch);
        bytes.push_back(cell.attr);
    }
    ansilove_ctx ctx{};
    ansilove_options options{};
    if (ansilove_init(&ctx, &options) != 0) throw std::runtime_error("libansilove did not start");
    ctx.buffer = bytes.data();
    ctx.length = bytes.size();
    ctx.maplen = 0;  // nothing for ansilove_clean to unmap: the bytes are ours
    options.columns = LocalScreen::COLS;
    options.font = ANSILOVE_FONT_CP437;
    options.bits = PNG_CELL_WIDTH;
    options.icecolors = false;
    std::string error;
    if (ansilove_binary(&ctx, &options) != 0) {
        error = std::string("cannot draw the screen: ") + ansilove_error(&ctx);
    } else if (ansilove_savefile(&ctx, path.c_str()) != 0) {
        error = "cannot write " + path + ": " + ansilove_error(&ctx);
    }
    ctx.buffer = nullptr;
    ansilove_clean(&ctx);
    if (!error.empty()) throw std::runtime_error(error);
}
