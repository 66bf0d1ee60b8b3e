// Display files: ANSI art and plain text shown through the host's output
// services, so that the local screen holds them and every emulation gets
// them from there.
//
// The interpreter knows what ANSI art uses: SGR colours (PC order, bold as
// bright, blink), cursor moves and positions, clearing the screen and the
// line, saving and restoring the cursor, tabs.  Other sequences are
// skipped whole.  A Ctrl-Z ends the picture, so a SAUCE record behind it is
// never shown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct DisplayOptions {
    // With the caller's pause bit: after each full page of lines, "More"
    // and a key.
    bool pause = false;
    int page_lines = 24;
    // Plain text: bytes go out as they are, without escape sequences.
    bool plain = false;
};

// Interprets the file's bytes through host_putc, host_gotoxy,
// host_set_color and host_clear_eol.
void show_display_bytes(std::string_view bytes, const DisplayOptions& options);

// The bytes of the display file `name` in the text directory: `name` as
// given when it has an extension, else with `extension` (".ANS" or ".ASC",
// the other one as fall-back); upper case is tried as well.  Nothing when
// the name would leave the directory (a slash, "..", an absolute path), the
// file is a link or not a regular file, or it cannot be read.
std::optional<std::string> read_display_file(const std::string& text_dir, std::string_view name,
                                             std::string_view extension);

// The same among the display files built into the program (those that
// init installs), for a run without a system directory.
std::optional<std::string> read_builtin_display_file(std::string_view name,
                                                     std::string_view extension);

// True when `name` may name a file of the text directory.
bool safe_display_name(std::string_view name);
