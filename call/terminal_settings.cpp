/*
 * Lets a caller try new terminal settings and keeps them only after a Y. terminal_settings_screen
 * reads the settings in force into before, edits a copy of them from single keys and typed
 * numbers, and stops there if the two are equal. Otherwise it hands the copy to setup.apply, draws
 * the test pattern and waits a limited time for the answer. The store is written last, so a
 * refusal, a timeout or a failed write needs only a second apply, with before, to undo the trial.
 */
#include "call/terminal_settings.h"

#include <cctype>
#include <cstdio>

#include "host/cp437.h"
#include "host/host_services.h"
#include "call/account_texts.h"
#include "call/call_texts.h"
#include "call/login.h"
#include "system/system.h"

namespace {

void say(const std::string& line) { host_print("%s\r\n", line.c_str()); }

std::string formatted(const char* format, const std::string& value) {
    char line[200];
    std::snprintf(line, sizeof line, format, value.c_str());
    return line;
}

std::string charset_words(const TerminalSettings& s) {
    if (s.seven_bit) return "7-bit";
    switch (s.choice.charset) {
    case CharsetChoice::Cp437: return "code page 437";
    case CharsetChoice::Utf8: return "UTF-8";
    case CharsetChoice::Automatic: break;
    }
    return "automatic";
}

std::string window_words(const TerminalSettings& s) {
    if (!s.choice.fixed_window) return "automatic";
    return std::to_string(s.window.cols) + " x " + std::to_string(s.window.rows);
}

// A key of `keys` (upper case), or 0 for Enter.
char choice_of(std::string_view keys) {
    for (;;) {
        uint8_t c = uint8_t(std::toupper(next_key()));
        if (c == 13) {
            say("");
            return 0;
        }
        if (keys.find(char(c)) != std::string_view::npos) {
            say(std::string(1, char(c)));
            return char(c);
        }
    }
}

// Gives up after three bad entries with 0, which no accepted number can be, so the caller can take
// it for "none".
int number_in(const char* prompt) {
    for (int tries = 0; tries < 3; ++tries) {
        host_print("  %s", prompt);
        std::string typed = read_login_field(3, 0);
        int n = 0;
        bool digits = !typed.empty();
        for (char c : typed) {
            // One wrong character spoils the whole entry: "1a0" still runs through the sum, but
            // digits stays false and the number is not used.
            digits = digits && c >= '0' && c <= '9';
            n = n * 10 + (c - '0');
        }
        if (digits && n >= SMALLEST_FIXED_WINDOW && n <= 255) return n;
    }
    return 0;
}

// Lines, shading and the colours, each as the caller's terminal shows it.
void test_pattern() {
    host_set_color(7);
    host_print("\f");
    say("");
    say(std::string("  ") + account_text::PATTERN_TITLE);
    say("");
    const char* rows[] = {
        "  \xC9\xCD\xCD\xCD\xCB\xCD\xCD\xCD\xBB   \xDA\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xBF   "
        "\xB0\xB0\xB0\xB0 \xB1\xB1\xB1\xB1 \xB2\xB2\xB2\xB2 \xDB\xDB\xDB\xDB",
        "  \xBA   \xBA   \xBA   \xB3   \xB3   \xB3   \xDF\xDF\xDF\xDF \xDC\xDC\xDC\xDC "
        "\xDD\xDD\xDE\xDE \xFE \xF9 \xFA",
        "  \xCC\xCD\xCD\xCD\xCE\xCD\xCD\xCD\xB9   \xC3\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xB4",
        "  \xC8\xCD\xCD\xCD\xCA\xCD\xCD\xCD\xBC   \xC0\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xD9",
    };
    for (const char* row : rows) say(row);
    say("");
    host_print("  ");
    for (int color = 0; color < 16; ++color) {
        // Black on black would not show, so colour 0 gets 0x70, black on grey; the others stand on
        // black, as 12 gives 0x0C.
        host_set_color(uint8_t(color == 0 ? 0x70 : color));
        host_print("%2d", color);
        host_set_color(7);
        host_print(" ");
    }
    say("");
    host_print("  ");
    for (int color = 0; color < 8; ++color) {
        // The background sits in the upper four bits: 1 gives 0x1F, white on blue. Grey gets black
        // digits, 0x70, since white on it is hard to read.
        host_set_color(uint8_t(color << 4 | (color == 7 ? 0 : 15)));
        host_print(" %d ", color);
    }
    host_set_color(7);
    say("");
    say("");
}

// Y within the time, or not.
bool kept_in_time() {
    host_print("  %s", account_text::KEEP_QUESTION);
    // 15000 / 100 makes 150 passes at most. A pass that finds some other key counts its 100 too,
    // without a delay, so stray keys cannot stretch the wait.
    for (uint32_t waited = 0; waited < KEEP_SETTINGS_MS; waited += 100) {
        int key = host_peek_key();
        if (key == 0) {
            host_delay(100);
            continue;
        }
        int c = std::toupper(key);
        if (c == 'Y' || c == 'N') {
            say(std::string(1, char(c)));
            return c == 'Y';
        }
    }
    say("");
    return false;
}

}  // namespace

std::string describe(const TerminalSettings& settings) {
    return charset_words(settings) + ", window " + window_words(settings);
}

TerminalSettings current_settings(System& system, UserRecord& user) {
    TerminalSettings s;
    s.choice = system.store->terminal_choice(user.name().view());
    s.seven_bit = (user.user_flags() & UF_NO_IBM) != 0;
    // Gives 7-bit one form, the same that answer 4 produces; without it, a stored UTF-8 beside the
    // flag would make an unchanged answer look like a change.
    if (s.seven_bit) s.choice.charset = CharsetChoice::Automatic;
    s.window = WindowSize(user.screen_width(), user.screen_length());
    return s;
}

std::string terminal_settings_screen(const TerminalSettingsSetup& setup, UserRecord& user) {
    System& system = *setup.system;
    std::string shown = cp437_to_utf8(user.name().view());
    TerminalSettings before;
    try {
        before = current_settings(system, user);
    } catch (const std::exception& e) {
        system.log->write(setup.node, std::string("Cannot read the users: ") + e.what());
        return call_text::SYSTEM_ERROR;
    }
    TerminalSettings chosen = before;
    host_set_color(7);
    host_print("\f");
    say("");
    say(std::string("  ") + account_text::SETTINGS_TITLE);
    say("");
    say("  " + formatted(account_text::CHARSET_NOW, charset_words(before)));
    host_print("  %s", account_text::CHARSET_QUESTION);
    // Each answer sets both fields, so 1 to 3 also end 7-bit; Enter comes back as 0 and changes
    // neither.
    switch (choice_of("1234")) {
    case '1': chosen.choice.charset = CharsetChoice::Automatic, chosen.seven_bit = false; break;
    case '2': chosen.choice.charset = CharsetChoice::Cp437, chosen.seven_bit = false; break;
    case '3': chosen.choice.charset = CharsetChoice::Utf8, chosen.seven_bit = false; break;
    case '4': chosen.choice.charset = CharsetChoice::Automatic, chosen.seven_bit = true; break;
    default: break;
    }
    // Only a notice: the choice stays in chosen and is still applied and, after a Y, saved.
    if (!setup.charset_choosable && chosen.choice.charset != CharsetChoice::Automatic) {
        say(std::string("  ") + account_text::CHARSET_FIXED_HERE);
    }
    say("");
    say("  " + formatted(account_text::WINDOW_NOW, window_words(before)));
    host_print("  %s", account_text::WINDOW_QUESTION);
    char window = choice_of("AF");
    if (window == 'A') chosen.choice.fixed_window = false;
    if (window == 'F') {
        int cols = number_in(account_text::COLUMNS_PROMPT);
        // Rows are asked for only after a valid column count, and the window changes only with
        // both; otherwise the old one stays.
        int rows = cols > 0 ? number_in(account_text::ROWS_PROMPT) : 0;
        if (cols > 0 && rows > 0) {
            chosen.choice.fixed_window = true;
            chosen.window = WindowSize(cols, rows);
        }
    }
    if (chosen == before) return account_text::SETTINGS_SAME;
    setup.apply(chosen);
    test_pattern();
    if (!kept_in_time()) {
        setup.apply(before);
        return account_text::SETTINGS_BACK;
    }
    try {
        // Only the choice is passed to the store here; the 7-bit switch and the window size have
        // gone through apply.
        system.store->set_terminal_choice(user.name().view(), chosen.choice);
    } catch (const std::exception& e) {
        setup.apply(before);
        system.log->write(setup.node, std::string("Cannot save the terminal settings: ") + e.what());
        return call_text::SYSTEM_ERROR;
    }
    system.log->write(setup.node, "Terminal settings of " + shown + ": " + describe(chosen));
    return account_text::SETTINGS_KEPT;
}
