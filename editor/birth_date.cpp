/*
 * Two tables, one for each date order, pair a prompt with the byte of the date it fills, so a
 * single loop serves both orders. Each prompt is printed over the one before, and its answer goes
 * straight into the current user's record.
 */
#include "editor/birth_date.h"

#include <cstdlib>

#include "editor/edit_line.h"
#include "host/host_services.h"
#include "host/records.h"
#include "screen/line_input.h"
#include "screen/markup.h"

namespace {

// Byte offsets of the parts within birth_date.
enum DatePart : uint8_t { DAY = 0, MONTH = 1, YEAR = 2 };

struct Prompt {
    const char* text;
    DatePart part;
};

// The month-first prompts lack the trailing blank of the others.
constexpr Prompt month_first[] = {
    {"%22,14%@31@Month :", MONTH},
    {"%22,14%@31@Day   :", DAY},
    {"%22,14%@31@Year  : ", YEAR},
};
constexpr Prompt day_first[] = {
    {"%22,14%@31@Day   : ", DAY},
    {"%22,14%@31@Month : ", MONTH},
    {"%22,14%@31@Year  : ", YEAR},
};

bool month_is_first() { return host_data_block.config->date_order() == 0; }

void show_date() {
    RecordDate d = host_data_block.current_user->birth_date();
    host_gotoxy(22, 14);
    host_set_color(27);
    if (month_is_first()) {
        host_print("  %02d.%02d.%02d\n", d.month, d.day, d.year);
    } else {
        host_print("  %02d.%02d.%02d\n", d.day, d.month, d.year);
    }
}

}  // namespace

void enter_birth_date() {
    host_gotoxy(22, 14);
    host_set_color(31);
    const Prompt* prompts = month_is_first() ? month_first : day_first;
    for (int i = 0; i < 3; ++i) {
        print_markup(prompts[i].text, 0);
        // Emptied for each part; otherwise the answer before would stand in the field and an empty
        // entry could not be told apart.
        edit_buffer[0] = '\0';
        edit_line(30, 14, 2, 2, 31, INPUT_DIGITS, 0);
        if (edit_buffer[0] == '\0' || edit_result == 27) break;
        UserRecord& u = *host_data_block.current_user;
        // The record's order is fixed, whatever the order of asking: with the month first, the
        // answers 12, 24, 71 end up as the bytes 24, 12, 71.
        u.bytes[size_t(UserRecord::BIRTH_DATE) + prompts[i].part] = uint8_t(std::atoi(edit_buffer));
    }
    show_date();
}
