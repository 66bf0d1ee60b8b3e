/*
 * Shows two fixed texts, each in a framed pop-up, through one shared routine that saves the
 * covered screen, draws the frame, prints the lines, waits for a key and puts the screen back.
 * Each line carries its own position and colours, so the routine needs to know only the frame's
 * size.
 */
#include "editor/info_pages.h"

#include "editor/cp437_text.h"
#include "editor/edit_line.h"
#include "editor/main_screen.h"
#include "editor/saved_box.h"
#include "screen/markup.h"

namespace {

// The screen library's name (the Pelorand screen library), 47 columns
// from column 17.
constexpr Cp437Text logo1{u8"%17,10%@27@╔═══╗ ╔════ ╥     ╔═══╗ ╔═══╗ ╔═══╗ ╔╗  ╥ ╔══╗ "};
constexpr Cp437Text logo2{u8"%17,11%@27@╠═══╝ ╠══   ║     ║   ║ ╠═╦═╝ ╠═══╣ ║╚╗ ║ ║  ╚╗"};
constexpr Cp437Text logo3{u8"%17,12%@27@║     ║     ║     ║   ║ ║ ╚╗  ║   ║ ║ ╚╗║ ║  ╔╝"};
constexpr Cp437Text logo4{u8"%17,13%@27@╨     ╚════ ╚════ ╚═══╝ ╨  ╚═ ╨   ╨ ╨  ╚╝ ╚══╝ "};
constexpr char LIBRARY[] = "%17,14%@27@               INTERFACE LIBRARY               ";

// Columns 17 to 63 hold 47 characters, which leaves one blank column beside each frame edge at 15
// and 65.
static_assert(visible_length(logo1.c_str()) == 47 && visible_length(logo2.c_str()) == 47 &&
              visible_length(logo3.c_str()) == 47 && visible_length(logo4.c_str()) == 47 &&
              visible_length(LIBRARY) == 47);

const char* const info_texts[] = {
    "%25, 7%@28@Pelorand V1.01 for BBS host V2.1x",
    "%17, 8%@30@                     using                     ",
    logo1.c_str(),
    logo2.c_str(),
    logo3.c_str(),
    logo4.c_str(),
    LIBRARY,
    "%17,16%@30@            Press ENTER to continue...         ",
};

const char* const help_texts[] = {
    "%17, 7%@48@Using Pelorand V1.01     @52@(SHORT HELP)",
    "%17, 8%@48@--------------------",
    "%17,10%@63@Use the cursor keys to move the scroll bar",
    "%17,11%@63@between the different settings. Press enter",
    "%17,12%@63@to change an entry.",
    "%17,14%@48@Press ENTER to continue...",
};

// bottom_row and inner_rows must agree: the frame's lower edge lies on row 7 + inner_rows, so 10
// inner rows need 17 and 8 need 15. A smaller bottom_row would leave part of the frame on the
// screen after the restore.
template <size_t N>
void show_box(uint8_t bottom_row, FrameScheme scheme, uint8_t inner_rows,
              const char* const (&texts)[N]) {
    SavedBox box(15, 6, 65, bottom_row);
    // Without a buffer the box is skipped altogether, with no wait for a key.
    if (!box.saved()) return;
    draw_frame(scheme, inner_rows);
    for (const char* text : texts) print_markup(text, 0);
    wait_key();
    box.restore();
}

}  // namespace

void show_info_page() { show_box(17, FRAME_BLUE, 10, info_texts); }

void show_short_help() { show_box(15, FRAME_CYAN, 8, help_texts); }
