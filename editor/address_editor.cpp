/*
 * Draws a box with the three address lines and lets the bar choose one to edit until Esc. Each
 * round takes a choice from the list, loads that line of the current user's record into the shared
 * edit buffer, runs the line input, stores the result and prints the line again. The choice is
 * also the position: line n stands on row 9 + n.
 */
#include "editor/address_editor.h"

#include "editor/cp437_text.h"
#include "editor/edit_line.h"
#include "editor/editing_loop.h"
#include "editor/main_screen.h"
#include "host/host_services.h"
#include "host/records.h"
#include "screen/line_input.h"
#include "screen/markup.h"

// No neighbours: the bar walks the three lines in order and wraps.
const ListItem address_items[3] = {
    {"%20,10%@48,31@Username ", nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"%20,11%@48,31@Street   ", nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"%20,12%@48,31@City     ", nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

ListDescriptor address_list = {3, 3, list_keys, list_key_codes, 1, 0, 0};

void reset_address_list() { address_list.initial_item = 1; }

namespace {

constexpr Cp437Text shadow_right{u8"%62,11%@48@█%62,12%█"};
constexpr Cp437Text shadow_below{u8"%32,13%@48@▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀"};
// From column 32, 31 blocks end at column 62, where they meet the shadow on the right side.
static_assert(visible_length(shadow_below.c_str()) == 31);

RecordText address_line(int n) {
    UserRecord& u = *host_data_block.current_user;
    return n == 1 ? u.address1() : n == 2 ? u.address2() : u.address3();
}

void reprint_line(int n) {
    host_gotoxy(32, 9 + n);
    host_set_color(27);
    host_print("%.30s", address_line(n).data());
}

}  // namespace

void address_editor() {
    draw_frame(FRAME_CYAN, 8);
    print_markup("%20, 7%@48@Edit your address...", 0);
    print_markup("%20, 8%@48@--------------------", 0);
    print_markup("%31,10%@31@                               ", 0);
    print_markup("%31,11%@31@                               ", 0);
    print_markup("%31,12%@31@                               ", 0);
    print_markup(shadow_right.c_str(), 0);
    print_markup(shadow_below.c_str(), 0);

    host_set_color(27);
    for (int n = 1; n <= 3; ++n) {
        std::string_view line = address_line(n).view();
        host_gotoxy(32, 9 + n);
        // The field is 30 columns wide, so a longer line is cut here; the record keeps the rest.
        host_print("%.*s", int(line.size() < 30 ? line.size() : 30), line.data());
    }

    EditorIdleContext& idle = editor_idle;
    for (;;) {
        uint8_t selected = 0;
        uint8_t code = 0;
        select_from_list(&selected, &code, CREDIT_KEY, CREDIT_LINE, address_items, &address_list,
                         idle.frames, &idle.control, &idle.settings, &idle.release_polls_left,
                         &idle.state);
        // "?" and "I" edit the line under the bar, as Enter does.
        uint8_t choice = code == 27 ? 27 : selected;
        if (choice >= 1 && choice <= 3) {
            RecordText line = address_line(choice);
            load_edit_buffer(line);
            // Takes up to 50 characters in a field 30 wide; choice 2 is edited on row 11.
            edit_line(32, uint8_t(9 + choice), 50, 30, 31, INPUT_ANY, 0);
            // Must come before the reprint, which reads the record and not the buffer.
            store_text(line, edit_buffer);
            reprint_line(choice);
        }
        // 27 is outside the list, so the next opening starts on line 1.
        address_list.initial_item = choice;
        if (choice == 27) return;
    }
}
