/*
 * Runs the render command on short markup texts and checks the screen of 25 rows by 80 columns
 * that comes back as JSON, plain text or ANSI. The table of cases goes through a real system
 * directory with a second user, because its macros read users and settings; the other tests name a
 * directory that does not exist, so they also show that plain markup needs none. JSON is read by a
 * small line parser for the cell checks and by Python's own parser for validity. The last test
 * also calls the renderer directly and looks at its cells.
 */
#include "app/render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host/cp437.h"
#include "tests/support/system_dir.h"

namespace {

// The JSON form, read back: one row string and one attribute array per
// line, as render writes them.
struct Cells {
    std::vector<std::string> rows;  // UTF-8
    std::vector<std::vector<int>> attrs;
    // Counted from 1, as render prints them. They stay 0 when no cursor is found, which no case
    // expects, so a missing cursor fails the test.
    int col = 0, row = 0;
};

// Tells the kinds of line apart by how they begin, not by JSON structure, so a change in render's
// indentation or line breaks leaves rows or attrs short, and the size checks of the caller catch
// it.
Cells parse_cells(const std::string& json) {
    Cells cells;
    std::istringstream in(json);
    std::string line;
    while (std::getline(in, line)) {
        size_t q = line.find("  \"");
        size_t b = line.find("  [");
        if (q == 0) {
            std::string row = line.substr(3, line.rfind('"') - 3);
            std::string plain;
            for (size_t i = 0; i < row.size(); ++i) {
                if (row[i] == '\\') ++i;
                plain += row[i];
            }
            cells.rows.push_back(plain);
        } else if (b == 0) {
            std::vector<int> attrs;
            std::istringstream nums(line.substr(3));
            int v;
            char comma;
            while (nums >> v) {
                attrs.push_back(v);
                // Takes the comma after a number, and after the last number the closing bracket;
                // the next read of a number then fails and ends the loop.
                nums >> comma;
            }
            cells.attrs.push_back(attrs);
        }
        size_t c = line.find("\"cursor\": {\"col\": ");
        if (c != std::string::npos) {
            std::sscanf(line.c_str() + c, "\"cursor\": {\"col\": %d, \"row\": %d", &cells.col,
                        &cells.row);
        }
    }
    return cells;
}

}  // namespace

TEST(Render, JsonCellsOfTheMarkupExamples) {
    SystemDir system_dir;
    const std::string& sys = system_dir.sys;
    ASSERT_EQ(system_dir.init().status, 0);
    system_dir.set("name", "\"Harbour BBS\"");  // 11 characters
    system_dir.set("min_password_length", "1");  // Anna's password is short
    ASSERT_EQ(run_pelorand({"--system", sys, "user", "add", "Anna Berg", "--password-stdin",
                            "--set", "city=Bonn"},
                           "pw\n")
                  .status,
              0);
    const std::string here = std::filesystem::current_path().string();  // the program's too
    // The path is printed from column 1 and has to leave room on the same row for the cursor after
    // it.
    ASSERT_LT(here.size(), 79u);
    struct Case {
        std::vector<std::string> args;
        int row;
        int col;              // first cell checked
        std::string text;     // from there
        std::vector<int> attrs;  // of those cells (empty: not checked)
        int cursor_col, cursor_row;
    };
    // In the centred case 60 - 11 leaves 49 blanks, the odd one on the right: 24 before, 25 after,
    // the bar in column 61 and the cursor in 62. The coded lines start at column 5, row 7, so CD
    // is in row 8 and the cursor ends at 5 + 2 = 7.
    const Case cases[] = {
        // A position and the first colour of a two-colour escape...
        {{"%20,10%@48,31@Username "}, 10, 20, "Username ", std::vector<int>(9, 48), 29, 10},
        // ...and its second colour when highlighted.
        {{"--highlighted", "%20,10%@48,31@Username "}, 10, 20, "Username ",
         std::vector<int>(9, 31), 29, 10},
        // A colour by name.
        {{"%3,2%@WEISS-BLAU@Name"}, 2, 3, "Name", std::vector<int>(4, 31), 7, 2},
        // A centred macro: 11 characters in 60 get 24 blanks before them.
        {{"%1,5%^bbsname::60^|"}, 5, 1, std::string(24, ' ') + "Harbour BBS" + std::string(25, ' ') + "|",
         {}, 62, 5},
        // An abandoned escape prints what follows it as text.
        {{"%20,10"}, 1, 1, "10", {7, 7}, 3, 1},
        // The user's values.
        {{"--user", "anna berg", "%1,3%^city^"}, 3, 1, "Bonn", {}, 5, 3},
        // Coded lines, one row lower each.
        {{"--coded", "5,7", "~031~AB", "~048~CD"}, 8, 5, "CD", {48, 48}, 7, 8},
        // The call's values as the console has them: the store's users, node
        // 1, no line speed, and the directories.
        {{"%1,4%^numusers^ ^node^ ^baud^"}, 4, 1, "2 1 0", {}, 6, 4},
        {{"%1,5%^sysdir^"}, 5, 1, sys, {}, int(sys.size()) + 1, 5},
        {{"%1,6%^startdir^"}, 6, 1, here, {}, int(here.size()) + 1, 6},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--system", sys, "render", "--format", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CommandResult r = run_pelorand(args);
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(r.status, 0) << r.err;
        Cells cells = parse_cells(r.out);
        // The sizes are asserted, not just expected, because the indexing below relies on them.
        ASSERT_EQ(cells.rows.size(), 25u);
        ASSERT_EQ(cells.attrs.size(), 25u);
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(cells.attrs[size_t(i)].size(), 80u);
        }
        std::string row = cells.rows[size_t(c.row - 1)];
        // Byte offsets serve as columns here, which holds only while the row is ASCII up to the
        // end of the text compared.
        EXPECT_EQ(row.substr(size_t(c.col - 1), c.text.size()), c.text) << row;
        for (size_t i = 0; i < c.attrs.size(); ++i) {
            EXPECT_EQ(cells.attrs[size_t(c.row - 1)][size_t(c.col - 1) + i], c.attrs[i]) << i;
        }
        EXPECT_EQ(cells.col, c.cursor_col);
        EXPECT_EQ(cells.row, c.cursor_row);
    }
}

TEST(Render, JsonIsValidAndRowsAreEightyCharacters) {
    CommandResult r = run_pelorand({"--system", "/nonexistent/pelorand", "render", "--format",
                                    "json", "@31@\"quoted\\\" \xE2\x96\x88"});
    ASSERT_EQ(r.status, 0) << r.err;
    TempDir dir;
    write_file(dir / "out.json", r.out);
    // Python counts characters, so the block character is one of the 80 although it takes three
    // bytes in UTF-8. The last cell of the row still has 7, since the colour 31 reaches only cells
    // that were printed. A failed assert gives a nonzero exit status.
    std::string check = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                        "assert len(d[\"rows\"])==25 and all(len(x)==80 for x in d[\"rows\"]); "
                        "assert d[\"rows\"][0].startswith(\"\\\"quoted\\\\\\\" \\u2588\"), d[\"rows\"][0]; "
                        "assert d[\"attrs\"][0][0]==31 and d[\"attrs\"][0][79]==7' " +
                        dir / "out.json";
    EXPECT_EQ(std::system(check.c_str()), 0) << r.out.substr(0, 300);
}

TEST(Render, TextFormatTrimsAndRefusesCharactersOutsideCodePage437) {
    CommandResult r =
        run_pelorand({"--system", "/nonexistent/pelorand", "render", "--format", "text", "%5,2%Hi  "});
    ASSERT_EQ(r.status, 0);
    // Row 1 is empty, row 2 has four blanks before column 5 and loses those after Hi, and rows 3
    // to 25 give the 23 line ends.
    EXPECT_EQ(r.out, "\n    Hi\n" + std::string(23, '\n'));
    CommandResult bad =
        run_pelorand({"--system", "/nonexistent/pelorand", "render", "\xE4\xB8\x96"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("U+4E16"), std::string::npos);
    // A wrong use of the options ends with 2, unlike the 1 above for text that cannot be shown:
    // first an unknown format, then --user together with --record.
    EXPECT_EQ(run_pelorand({"render", "--format", "svg", "x"}).status, 2);
    EXPECT_EQ(run_pelorand({"render", "--user", "a", "--record", "b", "x"}).status, 2);
}

TEST(Render, AnsiIsTheScreenAsTheConsoleDrawsIt) {
    RenderInput input;
    input.texts = {"%5,5%@31@Hi"};
    LocalScreen screen = render_screen(input);
    EXPECT_EQ(screen.cell(5, 5).ch, 'H');
    EXPECT_EQ(screen.cell(5, 5).attr, 31);
    EXPECT_EQ(screen.cell(1, 1).attr, 7);
    CommandResult r = run_pelorand({"--system", "/nonexistent/pelorand", "render", "%5,5%@31@Hi"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Hi"), std::string::npos);
    // No format is named in this call, so it also pins ANSI as the default; the output has to
    // begin with an escape sequence.
    EXPECT_EQ(r.out.find('\x1b'), 0u);
}
