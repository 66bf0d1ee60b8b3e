/*
 * Runs the main screen, a list whose items are edited in place, with three extra keys for leaving,
 * the short help and the info page. Each round fills the footer, waits in the list, acts on what
 * came back and notes the item, so that the bar returns to it. Item numbers tie the tables
 * together: the text entries and switch bits are found by subtracting the first item of their
 * group, so their order must follow that of main_items.
 */
#include "editor/editing_loop.h"

#include "editor/address_editor.h"
#include "editor/birth_date.h"
#include "editor/edit_line.h"
#include "editor/info_pages.h"
#include "editor/main_screen.h"
#include "editor/password_change.h"
#include "editor/plugin_run.h"
#include "editor/saved_box.h"
#include "host/host_services.h"
#include "host/plugin_entry.h"
#include "host/records.h"
#include "screen/line_input.h"

static_assert(visible_length(CREDIT_LINE) == 35);

// Up and Down walk each column as a ring; Left and Right cross to the same
// row of the other column; 0 is the neighbour in list order.
//                                                      left right up down
const ListItem main_items[MAIN_ITEM_COUNT] = {
    {"% 7, 4%@112,31@Alias       ", nullptr, 0, 9, 2, 9, 0, 0, 0, 0, 0},
    {"% 7, 6%@112,31@City        ", nullptr, 0, 10, 10, 0, 0, 0, 0, 0, 0},
    {"% 7, 7%@112,31@State       ", nullptr, 0, 11, 11, 0, 0, 0, 0, 0, 0},
    {"% 7, 8%@112,31@Country     ", nullptr, 0, 12, 12, 0, 0, 0, 0, 0, 0},
    {"% 7,10%@112,31@Voice Phone ", nullptr, 0, 14, 14, 0, 0, 0, 0, 0, 0},
    {"% 7,11%@112,31@Data Phone  ", nullptr, 0, 15, 15, 0, 0, 0, 0, 0, 0},
    {"% 7,12%@112,31@FAX Phone   ", nullptr, 0, 16, 16, 0, 0, 0, 0, 0, 0},
    {"% 7,14%@112,31@Birthdate   ", nullptr, 0, 18, 18, 0, 0, 0, 0, 0, 0},
    {"% 7,16%@112,31@Password    ", nullptr, 0, 19, 19, 0, 1, 0, 0, 0, 0},
    {"%53, 6%@112,31@Ansi Mode      ", nullptr, 0, 2, 2, 19, 0, 0, 0, 0, 0},
    {"%53, 7%@112,31@Pause Mode     ", nullptr, 0, 3, 3, 0, 0, 0, 0, 0, 0},
    {"%53, 8%@112,31@Clear Screen   ", nullptr, 0, 4, 4, 0, 0, 0, 0, 0, 0},
    {"%53, 9%@112,31@HotKeys        ", nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"%53,10%@112,31@IBM Graphics   ", nullptr, 0, 5, 5, 0, 0, 0, 0, 0, 0},
    {"%53,11%@112,31@FS Editor      ", nullptr, 0, 6, 6, 0, 0, 0, 0, 0, 0},
    {"%53,12%@112,31@Hidden         ", nullptr, 0, 7, 7, 0, 0, 0, 0, 0, 0},
    {"%53,13%@112,31@Avatar         ", nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"%53,14%@112,31@Avatar/plus    ", nullptr, 0, 8, 8, 0, 0, 0, 0, 0, 0},
    {"%53,16%@112,31@Address        ", nullptr, 0, 9, 9, 0, 10, 0, 0, 0, 0},
};

// Esc, "?" and "I" in ASCII. Each key has its own number as its code, so the loops can test for
// the character; none may be 0, which stands for a chosen item. The address list uses these tables
// too.
const uint16_t list_keys[3] = {27, 63, 73};
const uint8_t list_key_codes[3] = {27, 63, 73};

ListDescriptor main_list = {MAIN_ITEM_COUNT, 3, list_keys, list_key_codes, 1, 0, 0};

void reset_main_list() { main_list.initial_item = ITEM_ALIAS; }

namespace {

// What one function needs to edit any of the text items: where the field lies in the record, how
// long it is, and where and how it is printed again.
struct TextEntry {
    uint16_t offset;  // of the field in UserRecord
    uint8_t size;     // of the field, terminator included
    uint8_t row;
    const char* reprint;
};

// Items 1 to 7; each takes at most its field's size less the terminator.
constexpr TextEntry text_entries[] = {
    {UserRecord::HANDLE, UserRecord::HANDLE_SIZE, 4, "%.35s"},
    {UserRecord::CITY, UserRecord::PLACE_SIZE, 6, "%.25s"},
    {UserRecord::STATE, UserRecord::PLACE_SIZE, 7, "%.25s"},
    {UserRecord::COUNTRY, UserRecord::PLACE_SIZE, 8, "%.25s"},
    {UserRecord::VOICE_PHONE, UserRecord::PHONE_SIZE, 10, "%.15s"},
    {UserRecord::DATA_PHONE, UserRecord::PHONE_SIZE, 11, "%.15s"},
    {UserRecord::FAX_PHONE, UserRecord::PHONE_SIZE, 12, "%.15s"},
};

// Items 11 to 18.
constexpr uint32_t switch_bits[] = {
    UF_MORE_PROMPT, UF_CLEAR_SCREEN, UF_HOT_KEYS, UF_NO_IBM,
    UF_FS_EDITOR,   UF_HIDDEN,       UF_AVATAR,   UF_AVATAR_PLUS,
};

UserRecord& user() { return *host_data_block.current_user; }

void edit_text_entry(const TextEntry& e) {
    // Refers to the record's own bytes, so store_text below changes the current user directly.
    RecordText field = user().text_at(e.offset, e.size);
    // Serves as both the limit and the width, so even a full field is visible as a whole.
    uint8_t max_len = uint8_t(e.size - 1);
    load_edit_buffer(field);
    edit_line(22, e.row, max_len, max_len, 31, INPUT_ANY, 0);
    // After Esc the field gets back what it held: input_field restored it.
    store_text(field, edit_buffer);
    host_gotoxy(22, e.row);
    host_set_color(27);
    host_print(e.reprint, field.data());
}

void flip_switch(uint32_t bit) {
    UserRecord& u = user();
    // XOR turns over this one bit and leaves the others: 0110 with bit 0010 becomes 0100, and
    // choosing the item again gives 0110 back.
    u.set_user_flags(u.user_flags() ^ bit);
    show_switches();
}

void act_on(uint8_t item) {
    if (item >= ITEM_ALIAS && item <= ITEM_FAX_PHONE) {
        // City, item 2, takes entry 1.
        edit_text_entry(text_entries[item - ITEM_ALIAS]);
    } else if (item == ITEM_BIRTHDATE) {
        enter_birth_date();
    } else if (item == ITEM_PASSWORD) {
        change_password();
    } else if (item == ITEM_ANSI_MODE) {
        // Shown, never changed here: the editor needs ANSI.
    } else if (item >= ITEM_PAUSE_MODE && item <= ITEM_AVATAR_PLUS) {
        // HotKeys, item 13, takes entry 13 - 11 = 2, which is UF_HOT_KEYS. A switch added to the
        // list needs its bit at the same place in switch_bits.
        flip_switch(switch_bits[item - ITEM_PAUSE_MODE]);
    } else if (item == ITEM_ADDRESS) {
        // The corners must take in everything address_editor draws, as only this area is put back
        // afterwards.
        SavedBox box(15, 6, 65, 15);
        // Without a saved copy the screen under the box could not be restored, so the editor is
        // not opened at all.
        if (!box.saved()) return;
        address_editor();
        box.restore();
    }
}

}  // namespace

void editing_loop() {
    EditorIdleContext& idle = editor_idle;
    for (;;) {
        fill_footer();
        uint8_t selected = 0;
        uint8_t code = 0;
        // The code is 0 when an item was chosen, else that of the key pressed; selected names the
        // item under the bar in both cases.
        select_from_list(&selected, &code, CREDIT_KEY, CREDIT_LINE, main_items, &main_list,
                         idle.frames, &idle.control, &idle.settings, &idle.release_polls_left,
                         &idle.state);
        if (code == 27) {
            wipe_screen();
            // The only way out of the loop. It must not return: the code below would run on and
            // the list would open again.
            leave_plugin();
        }
        if (code == 63) {
            show_short_help();
        } else if (code == 73) {
            show_info_page();
        } else if (code == 0) {
            act_on(selected);
        }
        // Set after the help and info pages as well, so the bar comes back to where it stood and
        // not to Alias.
        main_list.initial_item = selected;
    }
}
