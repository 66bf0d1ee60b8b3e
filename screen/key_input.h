// Key input: one key of the caller, cursor sequences as PC key codes, and
// the idle work (key handler slot, time-slice release, animation) while no
// key is waiting.
#pragma once

#include <cstdint>

#include "host/local_keys.h"

// The cursor keys are the local keyboard's extended codes: get_key turns
// the caller's cursor sequences into them, and the kind-6 handler gets
// them from the sysop's keyboard.
inline constexpr uint16_t KEY_UP = local_key_code::UP;
inline constexpr uint16_t KEY_DOWN = local_key_code::DOWN;
inline constexpr uint16_t KEY_RIGHT = local_key_code::RIGHT;
inline constexpr uint16_t KEY_LEFT = local_key_code::LEFT;
inline constexpr uint16_t KEY_HOME = local_key_code::HOME;
inline constexpr uint16_t KEY_END = local_key_code::END;
inline constexpr uint16_t KEY_CTRL_PGUP = local_key_code::CTRL_PGUP;
inline constexpr uint16_t KEY_CTRL_PGDN = local_key_code::CTRL_PGDN;
inline constexpr uint16_t KEY_ESC = 27;
inline constexpr uint16_t KEY_ENTER = 13;
inline constexpr uint16_t KEY_BACKSPACE = 8;
inline constexpr uint16_t KEY_TAB = 9;

// A remote terminal sends the byte behind ESC right after it; this many
// empty polls without one mean the caller pressed Esc alone.
inline constexpr int ESC_FOLLOW_POLLS = 5000;

// The idle context: five records that the caller owns and passes to every
// key read.
struct AnimFrame {
    const char* text;   // markup, or null for a frame that prints nothing
    uint32_t duration;  // in idle polls
};

struct AnimControl {
    uint8_t frame_count;  // 0: no animation
    uint8_t play_once;    // 0: loop
};

struct KeyPollSettings {
    uint8_t release_kind;       // multitasker kind; 0: never release
    uint32_t release_interval;  // idle polls between releases; 0: never
    uint8_t park_col;           // cursor position after each frame, when
    uint8_t park_row;           // both are non-zero
    uint8_t block_cursor;       // draw the block cursor at the park position
};

struct AnimState {
    uint8_t showing;      // 0: print the current frame at the next idle poll
    uint8_t frame_index;  // 0-based
    uint32_t polls_left;  // for the frame on screen
    uint8_t finished;     // a play-once animation has passed its last frame
};

// Waits for one key; control and settings may be null.
uint16_t get_key(const AnimFrame* frames, AnimControl* control, KeyPollSettings* settings,
                 uint32_t* release_polls_left, AnimState* state);

// Moves the cursor to the park position (when both its column and row are
// non-zero) and draws the block cursor there (when switched on); nothing
// without settings.  The animation does it after every frame.
void park_cursor(const KeyPollSettings* settings);

// The kind-6 handler that a selection list installs in the host.
int cursor_key_handler(int16_t key);

enum MultitaskerKind : uint8_t {
    MULTITASKER_NONE = 0,
    MULTITASKER_WINDOWS = 1,
    MULTITASKER_OS2 = 2,
    MULTITASKER_TOPVIEW = 3,
    MULTITASKER_DESQVIEW = 4,
};

// Gives up the rest of the time slice: kind 0 does nothing, kinds 1 to 4
// yield to the operating system.
void release_time_slice(uint8_t kind);

// The kind for release_kind: 0 on this platform (no DOS multitasker).
uint8_t detect_multitasker();

// The key handler's slot back to its initial state (empty), as at load.
void reset_key_input_state();
