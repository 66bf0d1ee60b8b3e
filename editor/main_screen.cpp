/*
 * Paints the profile form from the current user's record and supplies what the rest of the editor
 * draws with: the footer frames, the switch column and the box frames. The host's background file
 * comes first, because the title, fields and switches are written over it. The footer's texts and
 * times sit in the shared idle context, which is reset at the start of a run and filled once the
 * output speed is known.
 */
#include "editor/main_screen.h"

#include <cstdio>
#include <string>

#include "editor/cp437_text.h"
#include "editor/plugin_run.h"
#include "host/host_services.h"
#include "host/records.h"
#include "screen/coded_line.h"
#include "screen/markup.h"

EditorIdleContext editor_idle;

// Clears everything first, then sets the values that are not zero. The frames stay empty until
// fill_footer, since their times depend on speed_base.
void reset_idle_context() {
    editor_idle = EditorIdleContext{};
    editor_idle.control = {3, 0};
    editor_idle.settings = {0, 0, 79, 24, 1};
    editor_idle.release_polls_left = 1;
}

namespace {

UserRecord& user() { return *host_data_block.current_user; }

// The length limits the print to the view, so no closing zero is needed. Passing the text as an
// argument keeps a percent sign in it from being read as a format.
void print_field(RecordText field) {
    std::string_view text = field.view();
    host_print("%.*s", int(text.size()), text.data());
}

struct SwitchRow {
    uint8_t row;
    uint32_t bit;
    bool inverted;  // the bit says "no": Yes when it is clear
};

constexpr SwitchRow switch_rows[] = {
    {6, UF_ANSI, false},     {7, UF_MORE_PROMPT, false}, {8, UF_CLEAR_SCREEN, false},
    {9, UF_HOT_KEYS, false}, {10, UF_NO_IBM, true},      {11, UF_FS_EDITOR, false},
    {12, UF_HIDDEN, false},  {13, UF_AVATAR, false},     {14, UF_AVATAR_PLUS, false},
};

// The texts carry a position but no colour, so the caller must set the colour first.
void print_switch_values() {
    uint32_t flags = user().user_flags();
    for (const SwitchRow& s : switch_rows) {
        // With inverted set the test flips: UF_NO_IBM set gives true != true, so the row shows
        // "No".
        bool yes = ((flags & s.bit) != 0) != s.inverted;
        // "No " with its blank covers the "s" of an earlier "Yes".
        char text[16];
        // Row 6 with a set flag gives "%70, 6%Yes", 10 characters and the closing zero.
        std::snprintf(text, sizeof text, "%%70,%2d%%%s", s.row, yes ? "Yes" : "No ");
        print_markup(text, 0);
    }
}

}  // namespace

void draw_main_screen() {
    UserRecord& u = user();
    // The host's display file must not stop at a more prompt.
    if ((u.user_flags() & UF_MORE_PROMPT) != 0) {
        // The flag is cleared in the live record and set again after the call. The flags are read
        // afresh then, so a change to another bit during the call is kept.
        u.set_user_flags(u.user_flags() & ~uint32_t(UF_MORE_PROMPT));
        host_menu_function(5, "PELORAND");
        u.set_user_flags(u.user_flags() | UF_MORE_PROMPT);
    } else {
        host_menu_function(5, "PELORAND");
    }

    host_set_color(31);
    host_gotoxy(1, 1);
    host_print("%s", TITLE_LINE);

    host_set_color(27);
    const struct {
        uint8_t row;
        RecordText field;
    } values[] = {
        {4, u.handle()},       {6, u.city()},        {7, u.state()},     {8, u.country()},
        {10, u.voice_phone()}, {11, u.data_phone()}, {12, u.fax_phone()},
    };
    for (const auto& v : values) {
        host_gotoxy(22, v.row);
        print_field(v.field);
    }

    host_gotoxy(24, 14);
    RecordDate d = u.birth_date();
    // Order 0 puts the month first, any other value the day: 5 March starts as 03.05 or as 05.03.
    if (host_data_block.config->date_order() == 0) {
        host_print("%02d.%02d.%02d\n", d.month, d.day, d.year);
    } else {
        host_print("%02d.%02d.%02d\n", d.day, d.month, d.year);
    }

    print_markup("%22,16%<not shown>  ", 0);
    print_switch_values();
}

void show_switches() {
    host_set_color(27);
    print_switch_values();
}

// Must run after the calibration: a speed_base of 30000 gives the two text frames 45000 each,
// while the reset value 0 would give only 15000.
void fill_footer() {
    uint32_t shown = speed_base + 15000;
    editor_idle.frames[0] = {FOOTER_CREDIT, shown};
    editor_idle.frames[1] = {FOOTER_KEYS, shown};
    editor_idle.frames[2] = {FOOTER_BLANK, 0};
}

namespace {

struct FrameTexts {
    const char* top;
    const char* inner;
    const char* bottom;
};

// The top line positions itself through markup. The inner and bottom lines have no position,
// because print_coded_line is given one, and they use its ~nnn~ colour codes.
constexpr Cp437Text cyan_top{u8"%15, 6%@63@┌─────────────────────────────────────────────────@48@┐"};
constexpr Cp437Text cyan_inner{u8"~063~│                                                 ~048~│"};
constexpr Cp437Text cyan_bottom{u8"~063~└~048~─────────────────────────────────────────────────┘"};
constexpr Cp437Text blue_top{u8"%15, 6%@31@┌─────────────────────────────────────────────────@16@┐"};
constexpr Cp437Text blue_inner{u8"~031~│                                                 ~016~│"};
constexpr Cp437Text blue_bottom{u8"~031~└~016~─────────────────────────────────────────────────┘"};

// Only the top lines can be checked here: visible_length does not know the ~nnn~ codes and would
// count them as text. The other lines must be kept at 51 columns by hand.
static_assert(visible_length(cyan_top.c_str()) == 51 && visible_length(blue_top.c_str()) == 51);

}  // namespace

void draw_frame(FrameScheme scheme, uint8_t inner_rows) {
    const bool cyan = scheme == FRAME_CYAN;
    const FrameTexts t = cyan ? FrameTexts{cyan_top.c_str(), cyan_inner.c_str(), cyan_bottom.c_str()}
                              : FrameTexts{blue_top.c_str(), blue_inner.c_str(), blue_bottom.c_str()};
    host_set_color(cyan ? 63 : 31);
    print_markup(t.top, 0);
    for (int i = 0; i < inner_rows; ++i) print_coded_line(15, int16_t(7 + i), t.inner);
    print_coded_line(15, int16_t(7 + inner_rows), t.bottom);
}
