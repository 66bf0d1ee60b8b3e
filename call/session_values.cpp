/*
 * Works out a caller's remaining minutes and shows the display files that menu functions name.
 * user_time_left() finds the limit for the user's level and leaves the arithmetic to
 * compute_time_left(). The two display functions share show_menu_display() and differ only in the
 * reader they pass to it.
 */
#include "call/session_values.h"

#include <optional>

#include "call/display_file.h"
#include "host/records.h"
#include "term/terminal.h"

// 0xFFFF is kept for "no limit", so a real remainder stops at 0xFFFE. With a limit of 60, 50 used,
// 15 in this call and 10 added, 5 are left.
uint16_t compute_time_left(int limit, int used_today, int this_call, int adjust) {
    if (limit < 0) return 0xFFFF;
    long left = long(limit) - used_today - this_call + adjust;
    if (left < 0) return 0;
    return left > 0xFFFE ? 0xFFFE : uint16_t(left);
}

uint16_t user_time_left(const std::vector<LimitsEntry>& limits, const UserRecord& user,
                        int this_call, int adjust) {
    int count = int(limits.size());
    int index = limits_index(limits.data(), count, user.level());
    // An index not below the count means no entry for the level; -1 then becomes 0xFFFF.
    int limit = index < count ? limits[size_t(index)].time_limit() : -1;
    return compute_time_left(limit, user.minutes_used_today(), this_call, adjust);
}

namespace {

using DisplayFileReader = std::optional<std::string> (*)(const std::string& text_dir, std::string_view name,
                                                          std::string_view extension);

void show_menu_display(DisplayFileReader read, const std::string& text_dir, int function,
                       std::string_view text, bool console) {
    if (function != 5 && function != 60) return;
    UserRecord* user = host_data_block.current_user;
    uint32_t flags = user != nullptr ? user->user_flags() : UF_ANSI;
    // A TTY caller gets the plain form.
    bool tty = !console && emulation_for_flags(flags) == Emulation::Tty;
    std::optional<std::string> bytes = read(text_dir, text, tty ? ".ASC" : ".ANS");
    if (!bytes) return;
    DisplayOptions options;
    options.pause = (flags & UF_MORE_PROMPT) != 0;
    int length = user != nullptr ? user->screen_length() : 25;
    // One line less than the screen: 24 gives 23, and a length of 0, 1 or above 25 counts as 25
    // and gives 24.
    options.page_lines = (length > 1 && length <= 25 ? length : 25) - 1;
    show_display_bytes(*bytes, options);
}

}  // namespace

void show_menu_display_file(const std::string& text_dir, int function, std::string_view text,
                            bool console) {
    show_menu_display(read_display_file, text_dir, function, text, console);
}

void show_builtin_menu_display_file(int function, std::string_view text, bool console) {
    show_menu_display([](const std::string&, std::string_view name, std::string_view extension) {
        return read_builtin_display_file(name, extension);
    }, {}, function, text, console);
}

