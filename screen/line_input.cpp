#include "screen/line_input.h"

#include <cctype>
#include <cstring>

#include "host/host_services.h"
#include "host/records.h"

namespace {

// What one call of input_field works with: the arguments that stay fixed,
// and the text with its length.
struct Field {
    char* text;
    uint8_t len;
    int col;
    int row;
    uint8_t max_len;
    uint8_t width;
    uint8_t attr;
    uint8_t fill;
    bool masked;
    uint8_t mask;
};

// `count` copies of one character in one host_print.
void print_run(uint8_t ch, int count) {
    if (count <= 0) return;
    char run[256];
    std::memset(run, ch, size_t(count));
    run[count] = '\0';
    host_print("%s", run);
}

// Shows the text in the field from its first column, the last `width`
// characters of a longer text, the rest in `tail`; the caller has moved to
// the first column.  Returns the typing column.
int show_window(const Field& f, uint8_t tail) {
    if (f.len > f.width) {
        if (f.masked) {
            print_run(f.mask, f.width);
        } else {
            host_print("%s", f.text + (f.len - f.width));
        }
        return f.col + f.width;
    }
    if (f.len > 0) {
        if (f.masked) {
            print_run(f.mask, f.len);
        } else {
            host_print("%s", f.text);
        }
    }
    print_run(tail, f.width - f.len);
    return f.col + f.len;
}

bool is_move_key(uint16_t key) {
    switch (key) {
        case KEY_TAB:
        case KEY_HOME:
        case KEY_UP:
        case KEY_LEFT:
        case KEY_RIGHT:
        case KEY_END:
        case KEY_DOWN: return true;
        default: return false;
    }
}

// The character as the mode lets it into the text, or -1 when refused.
int accepted_char(uint8_t mode, const Field& f, uint16_t key) {
    switch (mode) {
        case INPUT_ANY:
        case INPUT_PASSWORD: return key;
        case INPUT_CAPITALIZE:
            if (f.len == 0 || f.text[f.len - 1] == ' ') return upcase_char(key);
            return key;
        case INPUT_UPPER: return upcase_char(key);
        case INPUT_DIGITS: return key >= '0' && key <= '9' ? key : -1;
        default: return -1;
    }
}

uint8_t configured_mask() {
    const ConfigRecord* config = host_data_block.config;
    return config != nullptr ? config->mask_char() : 0;
}

}  // namespace

uint16_t upcase_char(uint16_t code) {
    switch (code) {
        case 0x81: return 0x9A;
        case 0x84: return 0x8E;
        case 0x94: return 0x99;
        default: break;
    }
    // The C library's toupper follows the process locale, which would turn
    // code page 437 bytes into other ones under a Latin-1 locale; only a to
    // z change here, whatever the locale.
    if (code >= 'a' && code <= 'z') return uint16_t(code - 'a' + 'A');
    return code;
}

void input_field(char* text, uint8_t* result, uint8_t col, uint8_t row, uint8_t max_len,
                 uint8_t width, uint8_t attr, uint8_t fill, uint8_t clear_when_done, uint8_t mode,
                 uint8_t mask, uint8_t allow_control, uint8_t exit_on_move, const AnimFrame* frames,
                 AnimControl* control, KeyPollSettings* settings, uint32_t* release_polls_left,
                 AnimState* state) {
    if (text == nullptr || result == nullptr || col == 0 || row == 0 || max_len == 0 ||
        width == 0 || attr == 0) {
        return;
    }
    if (fill == 0) fill = ' ';
    if (mask == 0) mask = configured_mask();

    // Only max_len + 1 bytes of the buffer are ours to look at.
    const auto len = uint8_t(strnlen(text, max_len));
    text[len] = '\0';
    char kept[256];
    std::memcpy(kept, text, size_t(len) + 1);

    Field f{text, len, col, row, max_len, width, attr, fill, mode == INPUT_PASSWORD && mask != 0,
            mask};

    host_gotoxy(col, row);
    host_set_color(attr);
    int typing_col = show_window(f, fill);

    // An animation frame may move the cursor and change the colour between
    // two keys; the frame parks on the typing position instead, and the
    // colour is set again before every echo.
    const bool animated = control != nullptr && control->frame_count != 0;
    const bool parking = animated && settings != nullptr;
    uint8_t saved_park_col = 0, saved_park_row = 0, saved_block_cursor = 0;
    if (parking) {
        saved_park_col = settings->park_col;
        saved_park_row = settings->park_row;
        saved_block_cursor = settings->block_cursor;
        settings->park_row = row;
        settings->block_cursor = 0;
    }

    uint8_t end_key = 0;
    for (;;) {
        if (parking) settings->park_col = uint8_t(typing_col);
        host_gotoxy(typing_col, row);
        const uint16_t key = get_key(frames, control, settings, release_polls_left, state);

        if (key == KEY_ENTER || key == KEY_ESC) {
            end_key = uint8_t(key);
            break;
        }
        if (is_move_key(key)) {
            if (exit_on_move) {
                end_key = uint8_t(key);
                break;
            }
            continue;
        }
        if (key == KEY_BACKSPACE) {
            if (f.len == 0) continue;
            f.text[--f.len] = '\0';
            if (animated) host_set_color(attr);
            if (f.len < width) {
                // The host's backspace only moves the cursor; the fill
                // character (a space as well) wipes what stood there.
                host_putc(KEY_BACKSPACE);
                --typing_col;
                host_putc(fill);
                host_gotoxy(typing_col, row);
            } else {
                host_gotoxy(col, row);
                typing_col = show_window(f, fill);
            }
            continue;
        }
        if (key < 32 && !allow_control) continue;
        if (f.len >= max_len) continue;
        const int ch = accepted_char(mode, f, key);
        if (ch < 0) continue;
        f.text[f.len++] = char(ch);
        f.text[f.len] = '\0';
        if (animated) host_set_color(attr);
        if (f.len > width) {
            host_gotoxy(col, row);
            typing_col = show_window(f, fill);
        } else {
            host_putc(f.masked ? mask : ch);
            ++typing_col;
        }
    }

    if (parking) {
        settings->park_col = saved_park_col;
        settings->park_row = saved_park_row;
        settings->block_cursor = saved_block_cursor;
    }

    if (end_key == KEY_ESC) {
        std::memcpy(text, kept, size_t(len) + 1);
        f.len = len;
        host_gotoxy(col, row);
        if (animated) host_set_color(attr);
        show_window(f, clear_when_done ? ' ' : fill);
    } else if (clear_when_done && f.len < width) {
        host_gotoxy(col + f.len, row);
        if (animated) host_set_color(attr);
        print_run(' ', width - f.len);
    }
    *result = end_key;
}
