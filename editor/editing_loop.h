// The main list over the main screen and what Enter on each entry does.
#pragma once

#include <cstdint>

#include "screen/select_list.h"

inline constexpr int MAIN_ITEM_COUNT = 19;

// Item numbers of the main list.
enum MainItem : uint8_t {
    ITEM_ALIAS = 1, ITEM_CITY, ITEM_STATE, ITEM_COUNTRY, ITEM_VOICE_PHONE, ITEM_DATA_PHONE,
    ITEM_FAX_PHONE, ITEM_BIRTHDATE, ITEM_PASSWORD, ITEM_ANSI_MODE, ITEM_PAUSE_MODE,
    ITEM_CLEAR_SCREEN, ITEM_HOTKEYS, ITEM_IBM_GRAPHICS, ITEM_FS_EDITOR, ITEM_HIDDEN, ITEM_AVATAR,
    ITEM_AVATAR_PLUS, ITEM_ADDRESS,
};

extern const ListItem main_items[MAIN_ITEM_COUNT];
extern ListDescriptor main_list;

// The special keys of the main list and the address list: Esc, "?", "I".
extern const uint16_t list_keys[3];
extern const uint8_t list_key_codes[3];

// The extra key of both lists and the credit line it prints on row 20.
inline constexpr uint8_t CREDIT_KEY = 31;
inline constexpr char CREDIT_LINE[] = "%20,20%@15@Pelorand@11@ V1.01@14@ by the Pelorand Team";

// The main list's state as at load: Alias first.
void reset_main_list();

// Runs the main list until Esc, which wipes the screen and ends the run;
// never returns.
[[noreturn]] void editing_loop();
