// The preview for authors of screen texts: markup (or coded lines) printed
// onto one blank local screen with a user's and the system's values, and
// the result as ANSI, as text or as JSON cells.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "call/call_values.h"
#include "term/local_screen.h"

struct RenderInput {
    std::vector<std::string> texts;  // code page 437
    bool highlighted = false;
    bool coded = false;  // print_coded_line from (col, row), one row lower each
    int coded_col = 1;
    int coded_row = 1;
    UserRecord user;
    CallValues values;     // from call_values(), for the user above
    std::string text_dir;  // for $NAME$ display files; empty: none
    // A display file's bytes, shown as a board screen is, instead of texts.
    std::optional<std::string> display_file;
};

// Prints the texts with a host of its own that only draws; the screen
// starts as blanks in colour 7 with the cursor at 1,1.
LocalScreen render_screen(const RenderInput& input);

// 25 lines of UTF-8 with trailing blanks trimmed.
std::string screen_text(const LocalScreen& screen);
// {"rows": [25 strings of 80], "attrs": [25 arrays of 80], "cursor":
// {"col": c, "row": r}}, 1-based.
std::string screen_json(const LocalScreen& screen);
