/*
 * Runs a menu with a movable bar: it draws the items, highlights one, and reads keys until Enter,
 * an item's hotkey or a non-zero end code stops the loop. A key is tried in a fixed order: the
 * extra key, item hotkeys, the descriptor's own keys, then movement. Items are numbered from 1,
 * and 0 stands for none. The item texts are markup, so their positions and colours come from the
 * strings themselves.
 */
#include "screen/select_list.h"

#include "host/host_services.h"
#include "screen/line_input.h"
#include "screen/markup.h"

namespace {

constexpr int LOCAL_KEY_HANDLER = 6;

enum Direction { LEFT, RIGHT, UP, DOWN, NO_DIRECTION };

Direction direction_of(uint16_t key, bool keypad_digits) {
    switch (key) {
        case KEY_LEFT: return LEFT;
        case KEY_RIGHT: return RIGHT;
        case KEY_UP: return UP;
        case KEY_DOWN: return DOWN;
        default: break;
    }
    // A digit that is also an item's hotkey still selects that item, because the loop tests
    // hotkeys before directions.
    if (keypad_digits) {
        switch (key) {
            case '4': return LEFT;
            case '6': return RIGHT;
            case '8': return UP;
            case '2': return DOWN;
            default: break;
        }
    }
    return NO_DIRECTION;
}

uint8_t neighbour(const ListItem& item, Direction d) {
    switch (d) {
        case LEFT: return item.left;
        case RIGHT: return item.right;
        case UP: return item.up;
        // Also reached for NO_DIRECTION, so callers test for that first; the same holds for
        // exit_code.
        default: return item.down;
    }
}

uint8_t exit_code(const ListItem& item, Direction d) {
    switch (d) {
        case LEFT: return item.exit_left;
        case RIGHT: return item.exit_right;
        case UP: return item.exit_up;
        default: return item.exit_down;
    }
}

bool same_key(uint16_t pressed, uint16_t stored) {
    return upcase_char(pressed) == upcase_char(stored);
}

}  // namespace

void draw_list_item(uint8_t item, const ListItem* items) {
    // Item 0 would index one element before the array.
    if (item == 0) return;
    const ListItem& it = items[item - 1];
    if (it.normal_text != nullptr) print_markup(it.normal_text, 0);
}

void highlight_list_item(uint8_t item, const ListItem* items, const KeyPollSettings* settings) {
    if (item == 0) return;
    const ListItem& it = items[item - 1];
    if (it.highlight_text != nullptr) print_markup(it.highlight_text, 0);
    // Drawn second, in the second colour of its two-colour escapes, so it stays on top where both
    // texts cover the same cells.
    if (it.normal_text != nullptr) print_markup(it.normal_text, 1);
    park_cursor(settings);
}

void select_from_list(uint8_t* selected, uint8_t* code, uint8_t extra_key, const char* extra_text,
                      const ListItem* items, const ListDescriptor* descriptor,
                      const AnimFrame* frames, AnimControl* control, KeyPollSettings* settings,
                      uint32_t* release_polls_left, AnimState* state) {
    // Returns before the handler is installed and leaves *selected and *code untouched.
    if (items == nullptr || descriptor == nullptr || descriptor->item_count == 0) return;
    const uint8_t count = descriptor->item_count;
    const uint8_t key_count = descriptor->keys != nullptr && descriptor->key_codes != nullptr
                                  ? descriptor->key_count
                                  : 0;

    // Paired with the removal after the loop; a return added in between would leave the handler
    // installed.
    host_install_handler(LOCAL_KEY_HANDLER, cursor_key_handler);

    uint8_t current = descriptor->initial_item;
    if (current < 1 || current > count) current = 1;
    if (!descriptor->skip_initial_draw) {
        for (uint8_t i = 1; i <= count; ++i) {
            if (i != current) draw_list_item(i, items);
            // Needed for a list of 255 items: the uint8_t counter would wrap from 255 to 0 and the
            // loop condition would stay true.
            if (i == count) break;
        }
    }
    highlight_list_item(current, items, settings);

    // The old item is redrawn before `current` changes; passing `current` itself just refreshes
    // the bar.
    auto move_to = [&](uint8_t next) {
        draw_list_item(current, items);
        current = next;
        highlight_list_item(current, items, settings);
    };
    // Both steps wrap: in a list of 5, after(5) is 1 and before(1) is 5.
    auto after = [&](uint8_t item) { return item == count ? uint8_t(1) : uint8_t(item + 1); };
    auto before = [&](uint8_t item) { return item == 1 ? count : uint8_t(item - 1); };

    uint8_t end_code = 0;
    bool hotkey_found = false;
    for (;;) {
        const uint16_t key = get_key(frames, control, settings, release_polls_left, state);
        const Direction dir = direction_of(key, descriptor->keypad_digits != 0);
        const ListItem& here = items[current - 1];

        // Compared exactly, without case folding. A match skips hotkeys and movement, but Enter as
        // the extra key still ends the loop below.
        if (extra_key != 0 && key == extra_key) {
            if (extra_text != nullptr) print_markup(extra_text, 0);
        } else {
            for (uint8_t i = 1; i <= count; ++i) {
                // With duplicate hotkeys the lowest item wins. The bar moves there before the loop
                // ends, and the code stays 0.
                if (items[i - 1].hotkey != 0 && same_key(key, items[i - 1].hotkey)) {
                    move_to(i);
                    hotkey_found = true;
                    break;
                }
                if (i == count) break;
            }
            // A direction with an exit code on this item outranks the descriptor's keys. Keys
            // whose code is 0 are passed over.
            if (!hotkey_found && !(dir != NO_DIRECTION && exit_code(here, dir) != 0)) {
                for (uint8_t k = 0; k < key_count; ++k) {
                    if (same_key(key, descriptor->keys[k]) && descriptor->key_codes[k] != 0) {
                        end_code = descriptor->key_codes[k];
                        break;
                    }
                }
            }
            if (!hotkey_found && end_code == 0) {
                if (dir != NO_DIRECTION) {
                    const uint8_t exit = exit_code(here, dir);
                    const uint8_t next = neighbour(here, dir);
                    if (exit != 0) {
                        end_code = exit;
                    } else if (next != 0) {
                        // A neighbour outside the list leaves the bar where
                        // it is, drawn afresh.
                        move_to(next <= count ? next : current);
                    } else {
                        // Without an exit code or a set neighbour, left and up step back, right
                        // and down step forward.
                        move_to(dir == LEFT || dir == UP ? before(current) : after(current));
                    }
                } else if (key == KEY_HOME) {
                    move_to(1);
                } else if (key == KEY_END) {
                    move_to(count);
                } else if (key == ' ') {
                    move_to(after(current));
                }
            }
        }
        // Enter reports code 0 unless the descriptor's keys give it another.
        if (key == KEY_ENTER || hotkey_found || end_code != 0) break;
    }

    host_remove_handler(LOCAL_KEY_HANDLER, cursor_key_handler);
    if (selected != nullptr) *selected = current;
    if (code != nullptr) *code = end_code;
}
