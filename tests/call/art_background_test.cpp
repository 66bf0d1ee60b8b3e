// The shipped background under the profile editor's main screen.
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "call/display_file.h"
#include "call/session_values.h"
#include "tests/editor/editor_session.h"
#include "tests/support/golden_screen.h"
#include "tests/support/temp_dir.h"

namespace {

// The form after start-up, waiting in the main list, over the art (or over
// nothing).
std::unique_ptr<EditorSession> run_form(bool with_art) {
    // Static, so the directory outlives the call and each run shares it; on a second call mkdir
    // finds "text" already there, its result is ignored, and the same art is written again.
    static TempDir dir;
    std::string text = dir / "text";
    ::mkdir(text.c_str(), 0755);
    write_file(text + "/PELORAND.ANS",
               read_file(std::string(PELORAND_SOURCE_DIR) + "/art/PELORAND.ANS"));
    auto session = std::make_unique<EditorSession>();
    if (with_art) {
        // The handler holds its own copy of the path, because the session is returned and outlives
        // the local string. It has to be set before run(), which draws the form.
        session->host.on_menu = [text](int function, const std::string& name) {
            show_menu_display_file(text, function, name, true);
        };
    }
    session->run();
    return session;
}

}  // namespace

// The two runs differ only in the menu handler, so a cell the plain form drew, say with attribute
// 0x07, must come out equal over the art.
TEST(ArtBackground, CoversNoLabelOrValue) {
    auto plain_run = run_form(false);
    auto art_run = run_form(true);
    TestHost* plain = &plain_run->host;
    TestHost* art = &art_run->host;
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const ScreenCell& drawn = plain->screen.cell(col, row);
            if (drawn.attr == 0) continue;  // background: the art's to fill
            EXPECT_EQ(art->screen.cell(col, row), drawn) << "column " << col << ", row " << row;
        }
    }
}

TEST(ArtBackground, GoldenMainScreen) {
    auto art = run_form(true);
    // Compares the whole dump, including the background cells that the test above skips.
    expect_golden_screen(art->host.dump(), {std::string(PELORAND_SOURCE_DIR) +
                                            "/tests/call/golden/art_main_screen.txt"});
}
