// The selection list: a highlight bar over items already laid out.
#pragma once

#include <cstdint>

#include "screen/key_input.h"

struct ListItem {
    const char* normal_text;     // markup; first colours normal, second highlighted
    const char* highlight_text;  // markup printed before normal_text when highlighted
    uint16_t hotkey;             // 0: none
    uint8_t left, right, up, down;                      // 1-based; 0: list order
    uint8_t exit_left, exit_right, exit_up, exit_down;  // non-zero: end code
};

struct ListDescriptor {
    uint8_t item_count;
    uint8_t key_count;
    const uint16_t* keys;      // key_count special keys
    const uint8_t* key_codes;  // their end codes
    uint8_t initial_item;      // outside 1..item_count means 1
    uint8_t keypad_digits;     // 4, 6, 8, 2 as Left, Right, Up, Down
    uint8_t skip_initial_draw;
};

void select_from_list(uint8_t* selected, uint8_t* code, uint8_t extra_key, const char* extra_text,
                      const ListItem* items, const ListDescriptor* descriptor,
                      const AnimFrame* frames, AnimControl* control, KeyPollSettings* settings,
                      uint32_t* release_polls_left, AnimState* state);

void draw_list_item(uint8_t item, const ListItem* items);
void highlight_list_item(uint8_t item, const ListItem* items, const KeyPollSettings* settings);
