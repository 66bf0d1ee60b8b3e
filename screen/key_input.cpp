#include "screen/key_input.h"

#include <sched.h>

#include "host/host_services.h"
#include "screen/cursor.h"
#include "screen/markup.h"

namespace {

// The one slot of the local key handler.  The host calls the handler from
// inside one of its services, so the key is written before the flag and
// the flag is cleared before the key is handed on.
uint16_t handler_key = 0;
uint8_t handler_key_waiting = 0;

enum EscapeState { NOTHING_SEEN, ESC_SEEN, ESC_BRACKET_SEEN };

bool animation_on(const AnimFrame* frames, const AnimControl* control, const AnimState* state) {
    return control != nullptr && control->frame_count != 0 && frames != nullptr &&
           state != nullptr;
}

uint16_t cursor_sequence_key(uint8_t final_byte) {
    switch (final_byte) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'K': return KEY_END;
        default: return final_byte;
    }
}

void release_step(KeyPollSettings* settings, uint32_t* release_polls_left) {
    if (settings == nullptr || settings->release_kind == 0 || settings->release_interval == 0 ||
        release_polls_left == nullptr) {
        return;
    }
    if (--*release_polls_left == 0) {
        release_time_slice(settings->release_kind);
        *release_polls_left = settings->release_interval;
    }
}

// A frame stays for the poll that prints it, `duration` polls of counting
// down and one poll that steps on, so the next frame follows duration + 2
// idle polls later.
void animation_step(const AnimFrame* frames, const AnimControl* control,
                    const KeyPollSettings* settings, AnimState* state) {
    if (state->finished) return;
    if (state->showing) {
        if (state->polls_left != 0) {
            --state->polls_left;
            return;
        }
        state->frame_index = uint8_t(state->frame_index + 1);
        if (state->frame_index > control->frame_count - 1) {
            if (control->play_once) {
                state->finished = 1;
            } else {
                state->frame_index = 0;
            }
        }
        state->showing = 0;
        return;
    }
    const AnimFrame& frame = frames[state->frame_index];
    if (frame.text != nullptr) print_markup(frame.text, 0);
    park_cursor(settings);
    state->polls_left = frame.duration;
    state->showing = 1;
}

// The idle polls of a frame's countdown, as animation_step would count
// them, until a key (returned), a key of the handler's (0, the poll that
// found it not counted) or the countdown's end (0).
uint8_t count_down(AnimState* state) {
    uint32_t left = state->polls_left;
    uint8_t byte = 0;
    while (left != 0 && (byte = uint8_t(host_peek_key())) == 0 && !handler_key_waiting) {
        --left;
    }
    state->polls_left = left;
    return byte;
}

}  // namespace

void park_cursor(const KeyPollSettings* settings) {
    if (settings == nullptr) return;
    if (settings->park_col != 0 && settings->park_row != 0) {
        host_gotoxy(settings->park_col, settings->park_row);
    }
    if (settings->block_cursor) draw_block_cursor();
}

uint16_t get_key(const AnimFrame* frames, AnimControl* control, KeyPollSettings* settings,
                 uint32_t* release_polls_left, AnimState* state) {
    EscapeState escape = NOTHING_SEEN;
    const bool animated = animation_on(frames, control, state);
    if (animated && !state->finished && state->showing) park_cursor(settings);

    // Nothing to release: while a frame is counted down, an idle poll is
    // the poll and the count, and nothing else.
    const bool releasing = settings != nullptr && settings->release_kind != 0 &&
                           settings->release_interval != 0 && release_polls_left != nullptr;

    for (;;) {
        uint8_t byte = 0;
        if (animated && !releasing && state->showing && !state->finished &&
            state->polls_left != 0) {
            byte = count_down(state);
            // The countdown is over: the next idle poll steps on.
            if (byte == 0 && !handler_key_waiting) continue;
        } else {
            byte = uint8_t(host_peek_key());
        }
        if (byte == 0) {
            if (handler_key_waiting) {
                handler_key_waiting = 0;
                return handler_key;
            }
            release_step(settings, release_polls_left);
            if (animated) animation_step(frames, control, settings, state);
            continue;
        }

        if (escape == NOTHING_SEEN) {
            if (byte != 27) return byte;
            uint8_t follow = 0;
            for (int i = 0; i < ESC_FOLLOW_POLLS && follow == 0; ++i) {
                follow = uint8_t(host_peek_key());
            }
            if (follow == 0) return KEY_ESC;
            escape = ESC_SEEN;
            byte = follow;
        }
        if (escape == ESC_SEEN) {
            if (byte != '[') return byte;
            // The final byte may take as long as it likes; the idle work
            // goes on meanwhile.
            escape = ESC_BRACKET_SEEN;
            continue;
        }
        return cursor_sequence_key(byte);
    }
}

int cursor_key_handler(int16_t key) {
    const auto code = uint16_t(key);
    switch (code) {
        case KEY_HOME:
        case KEY_UP:
        case KEY_LEFT:
        case KEY_RIGHT:
        case KEY_END:
        case KEY_DOWN:
            handler_key = code;
            handler_key_waiting = 1;
            return 1;
        case KEY_CTRL_PGUP:
            host_adjust_step(+1);
            return 0;
        case KEY_CTRL_PGDN:
            host_adjust_step(-1);
            return 0;
        default:
            return 0;
    }
}

void release_time_slice(uint8_t kind) {
    if (kind != MULTITASKER_NONE) sched_yield();
}

uint8_t detect_multitasker() { return MULTITASKER_NONE; }

void reset_key_input_state() {
    handler_key = 0;
    handler_key_waiting = 0;
}
