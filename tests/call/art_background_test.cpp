// The shipped background under the profile editor's main screen.
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "call/display_file.h"
#include "call/session_values.h"
#include "tests/editor/editor_session.h"
#include "tests/support/temp_dir.h"

namespace {

// The form after start-up, waiting in the main list, over the art (or over
// nothing).
std::unique_ptr<EditorSession> run_form(bool with_art) {
    static TempDir dir;
    std::string text = dir / "text";
    ::mkdir(text.c_str(), 0755);
    write_file(text + "/PELORAND.ANS",
               read_file(std::string(PELORAND_SOURCE_DIR) + "/art/PELORAND.ANS"));
    auto session = std::make_unique<EditorSession>();
    if (with_art) {
        session->host.on_menu = [text](int function, const std::string& name) {
            show_menu_display_file(text, function, name, true);
        };
    }
    session->run();
    return session;
}

}  // namespace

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
    const char* const expected = R"(   Pelorand V1.01  -  Profile Editor  -  (c) 2025-2026 by the Pelorand Team     
 ╔══╡ Your Profile ╞═══════════════════════════════════╡ Your Settings ╞══════╗ 
 ║                                                                            ║ 
 ║    Alias          Annie                                                    ║ 
 ║ ················                              ┌────────────────────────────╢ 
 ║    City           Bergen                      │  Ansi Mode        Yes      ║ 
 ║    State          Vestland                    │  Pause Mode       No       ║ 
 ║    Country        Norway                      │  Clear Screen     Yes      ║ 
 ║ ················                              │  HotKeys          No       ║ 
 ║    Voice Phone    55-123456                   │  IBM Graphics     Yes      ║ 
 ║    Data Phone     55-654321                   │  FS Editor        No       ║ 
 ║    FAX Phone      55-000000                   │  Hidden           No       ║ 
 ║ ················                              │  Avatar           No       ║ 
 ║    Birthdate        03.05.71                  │  Avatar/plus      No       ║ 
 ║ ················                              │  ························  ║ 
 ║    Password       <not shown>                 │  Address                   ║ 
 ║                                               │                            ║ 
 ╚═══════════════════════════════════════════════╧════════════════════════════╝ 
  ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀ 
                                                                                
                                                                                
        ▐ Pelorand V1.01  (c) 2025-2026 by the Pelorand Team         ▌          
         ────────────────────────────────────────────────────────────           
                                                                              █ 
                                                     art: the Pelorand Team     
1: 31*80
2: 16*1 27*78 16*1
3: 16*1 27*1 16*76 27*1 16*1
4: 16*1 27*1 16*4 31*12 16*3 27*5 16*52 27*1 16*1
5: 16*1 27*1 16*1 25*16 16*30 25*29 27*1 16*1
6: 16*1 27*1 16*4 112*12 16*3 27*6 16*22 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
7: 16*1 27*1 16*4 112*12 16*3 27*8 16*20 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
8: 16*1 27*1 16*4 112*12 16*3 27*6 16*22 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
9: 16*1 27*1 16*1 25*16 16*30 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
10: 16*1 27*1 16*4 112*12 16*3 27*9 16*19 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
11: 16*1 27*1 16*4 112*12 16*3 27*9 16*19 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
12: 16*1 27*1 16*4 112*12 16*3 27*9 16*19 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
13: 16*1 27*1 16*1 25*16 16*30 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
14: 16*1 27*1 16*4 112*12 16*5 27*8 16*18 25*1 16*2 112*15 16*2 27*3 16*6 27*1 16*1
15: 16*1 27*1 16*1 25*16 16*30 25*1 16*2 25*24 16*2 27*1 16*1
16: 16*1 27*1 16*4 112*12 16*3 27*13 16*15 25*1 16*2 112*15 16*11 27*1 16*1
17: 16*1 27*1 16*47 25*1 16*28 27*1 16*1
18: 16*1 27*78 16*1
19: 7*2 1*77 7*1
20: 7*80
21: 7*80
22: 7*8 1*1 31*60 1*1 7*10
23: 7*9 8*60 7*11
24: 7*78 112*1 7*1
25: 7*53 8*22 7*5
cursor 79,24 color 112
)";
    auto art = run_form(true);
    EXPECT_EQ(art->host.dump(), expected);
}
