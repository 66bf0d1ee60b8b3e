// The main screen: the form over the host's background, the switch values,
// the turning footer with the editor's idle context, and the box frames
// that the pop-ups share.
#pragma once

#include <cstdint>

#include "screen/key_input.h"

// The five records that every key read of the editor passes on; one for
// the whole run, so the footer turns on across lists, fields and boxes.
struct EditorIdleContext {
    AnimFrame frames[3];
    AnimControl control;
    KeyPollSettings settings;
    uint32_t release_polls_left;
    AnimState state;
};

extern EditorIdleContext editor_idle;

// The idle context as a freshly loaded plug-in has it.
void reset_idle_context();

// Counts the characters a markup text shows, for texts whose only escapes
// are positions ("%c,r%") and colours ("@a@").
constexpr int visible_length(const char* text) {
    int n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '%' || *p == '@') {
            char lead = *p;
            ++p;
            while (*p != '\0' && *p != lead) ++p;
            if (*p == '\0') break;
            continue;
        }
        ++n;
    }
    return n;
}

// The title on row 1, 79 characters.
inline constexpr char TITLE_LINE[] =
    "   Pelorand V1.01  -  Profile Editor  -  (c) 2025-2026 by the Pelorand Team    ";
// The footer's three frames on row 22, 60 characters each, so that each
// covers the one before.
inline constexpr char FOOTER_CREDIT[] =
    "%10,22%@31@ Pelorand V1.01  (c) 2025-2026 by the Pelorand Team         ";
inline constexpr char FOOTER_KEYS[] =
    "%10,22%@28@    <ESC> @31@Quit Pelorand   @28@<I> @31@Info page   @28@<?> @31@Short HELP    ";
inline constexpr char FOOTER_BLANK[] =
    "%10,22%@31@                                                            ";

void draw_main_screen();
void show_switches();
void fill_footer();

enum FrameScheme : uint8_t {
    FRAME_CYAN,  // light edge 63, dark edge 48
    FRAME_BLUE,  // light edge 31, dark edge 16
};

// A box of columns 15 to 65 from row 6, `inner_rows` blank rows inside.
// Saves nothing of what it covers.
void draw_frame(FrameScheme scheme, uint8_t inner_rows);

static_assert(visible_length(TITLE_LINE) == 79);
static_assert(visible_length(FOOTER_CREDIT) == 60);
static_assert(visible_length(FOOTER_KEYS) == 60);
static_assert(visible_length(FOOTER_BLANK) == 60);
