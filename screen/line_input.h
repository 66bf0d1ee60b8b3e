// The line input field.
#pragma once

#include <cstdint>

#include "screen/key_input.h"

inline constexpr uint8_t INPUT_ANY = 0;
inline constexpr uint8_t INPUT_CAPITALIZE = 1;
inline constexpr uint8_t INPUT_UPPER = 2;
inline constexpr uint8_t INPUT_DIGITS = 3;
inline constexpr uint8_t INPUT_PASSWORD = 0x40;

// Edits `text` in a window of `width` columns at (col, row); `result`
// receives the low byte of the key that ended the input.
void input_field(char* text, uint8_t* result, uint8_t col, uint8_t row, uint8_t max_len,
                 uint8_t width, uint8_t attr, uint8_t fill, uint8_t clear_when_done, uint8_t mode,
                 uint8_t mask, uint8_t allow_control, uint8_t exit_on_move, const AnimFrame* frames,
                 AnimControl* control, KeyPollSettings* settings, uint32_t* release_polls_left,
                 AnimState* state);

// Upper case of one key code, the German umlauts of code page 437 included;
// codes of 256 and above unchanged.
uint16_t upcase_char(uint16_t code);
