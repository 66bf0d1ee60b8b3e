#include "session/session_values.h"

#include <optional>

#include "session/display_file.h"
#include "host/records.h"

uint16_t compute_time_left(int limit, int used_today, int this_call, int adjust) {
    if (limit < 0) return 0xFFFF;
    // Limit 60, used 45, call 20 and adjust 10 leave 5; with adjust 0 the -5 becomes 0. The cap at
    // 0xFFFE keeps a large real value from reading as 0xFFFF, no limit.
    long left = long(limit) - used_today - this_call + adjust;
    if (left < 0) return 0;
    return left > 0xFFFE ? 0xFFFE : uint16_t(left);
}

std::string first_word(std::string_view name) {
    size_t start = name.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    size_t end = name.find(' ', start);
    return std::string(name.substr(start, end == std::string_view::npos ? end : end - start));
}

void show_menu_display_file(const std::string& text_dir, int function, std::string_view text,
                            bool console) {
    if (function != 5 && function != 60) return;
    UserRecord* user = host_data_block.current_user;
    uint32_t flags = user != nullptr ? user->user_flags() : UF_ANSI;
    // A caller with neither ANSI nor an Avatar bit gets the plain form.
    bool tty = !console && (flags & (UF_ANSI | UF_AVATAR | UF_AVATAR_PLUS)) == 0;
    std::optional<std::string> bytes = read_display_file(text_dir, text, tty ? ".ASC" : ".ANS");
    if (!bytes) return;
    DisplayOptions options;
    options.pause = (flags & UF_MORE_PROMPT) != 0;
    int length = user != nullptr ? user->screen_length() : 25;
    options.page_lines = (length > 1 && length <= 25 ? length : 25) - 1;
    show_display_bytes(*bytes, options);
}

