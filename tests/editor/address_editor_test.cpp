// The address box: its three lines, its list and its window of 30 columns.
#include "editor/address_editor.h"

#include <gtest/gtest.h>

#include "tests/editor/editor_session.h"

namespace {

// The box open over the main screen, the bar on the first line.
const char* const ADDRESS_BOX = R"(
   Pelorand V1.01  -  Profile Editor  -  (c) 2025-2026 by the Pelorand Team     |
                                                                                |
                                                                                |
      Alias          Annie                                                      |
                                                                                |
      City    ┌─────────────────────────────────────────────────┐    Yes        |
      State   │    Edit your address...                         │    No         |
      Country │    --------------------                         │    Yes        |
              │                                                 │    No         |
      Voice Ph│    Username    Anna Andersen                    │    Yes        |
      Data Pho│    Street      Strandgaten 12                █  │    No         |
      FAX Phon│    City        5013 Bergen                   █  │    No         |
              │                ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀  │    No         |
      Birthdat│                                                 │    No         |
              └─────────────────────────────────────────────────┘               |
      Password       <not shown>                    Address                     |
                                                                                |
                                                                                |
                                                                                |
                                                                                |
                                                                                |
          Pelorand V1.01  (c) 2025-2026 by the Pelorand Team                    |
                                                                                |
                                                                              █ |
                                                                                |
1: 31*79 0*1
2: 0*80
3: 0*80
4: 0*6 112*12 0*3 27*5 0*54
5: 0*80
6: 0*6 112*8 63*50 48*1 112*2 0*2 27*3 0*8
7: 0*6 112*8 63*5 48*20 63*25 48*1 112*2 0*2 27*3 0*8
8: 0*6 112*8 63*5 48*20 63*25 48*1 112*2 0*2 27*3 0*8
9: 0*14 63*50 48*1 112*2 0*2 27*3 0*8
10: 0*6 112*8 63*5 31*9 63*2 31*1 27*13 31*17 63*3 48*1 112*2 0*2 27*3 0*8
11: 0*6 112*8 63*5 48*9 63*2 31*1 27*14 31*16 48*1 63*2 48*1 112*2 0*2 27*3 0*8
12: 0*6 112*8 63*5 48*9 63*2 31*1 27*11 31*19 48*1 63*2 48*1 112*2 0*2 27*3 0*8
13: 0*14 63*17 48*31 63*2 48*1 112*2 0*2 27*3 0*8
14: 0*6 112*8 63*50 48*1 112*2 0*2 27*3 0*8
15: 0*14 63*1 48*50 0*15
16: 0*6 112*12 0*3 27*13 0*18 31*15 0*13
17: 0*80
18: 0*80
19: 0*80
20: 0*80
21: 0*80
22: 0*9 31*60 0*11
23: 0*80
24: 0*78 112*1 0*1
25: 0*80
cursor 79,24 color 112
)";

const std::string OPEN = "{end}{enter}";  // Address in the main list, Enter

// Which address line the bar is on: "Username", "Street", "City", or "".
std::string address_bar(const EditorSession& s) {
    // The bar is read from the colours alone: a label counts as lit when its first letter, at
    // column 20 on rows 10 to 12, has attribute 31. The names are joined without a separator, so
    // two lit rows would give "UsernameStreet" and fail the comparison instead of passing for
    // either one.
    const char* names[] = {"Username", "Street", "City"};
    std::string out;
    for (int n = 0; n < 3; ++n) {
        if (s.attr(20, 10 + n) == 31) out += names[n];
    }
    return out;
}

// Reads the address line from the user record, not from the screen, so a test can tell what was
// stored from what is shown. Any n other than 1 or 2 gives the third line.
std::string line(TestHost& host, int n) {
    RecordText t = n == 1 ? host.user.address1() : n == 2 ? host.user.address2() : host.user.address3();
    return std::string(t.view());
}

// No character occurs twice, so a piece of this text seen on the screen tells exactly which part
// of it the window shows. It is one character longer than an address line accepts.
const std::string FIFTY_ONE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";

}  // namespace

// The script stops while the box is open, so the comparison covers the box over the main screen:
// the text, the colour runs of each row and the cursor.
TEST(AddressEditor, GoldenBoxOpen) {
    EditorSession s;
    s.keys(OPEN);
    s.run();
    EXPECT_GOLDEN(s.host, ADDRESS_BOX);
}

// The first run only moves to Address and gives the screen to compare with. The second opens the
// box, goes down to Street, turns "Strandgaten 12" into "Strandgaten 1x" and leaves the box with
// Esc. The main screen does not show the address lines, so the two dumps must be equal although
// the record has changed.
TEST(AddressEditor, TheMainScreenComesBackAsItWas) {
    EditorSession before;
    before.keys("{end}");
    before.run();
    EditorSession after;
    after.keys(OPEN + "{down}{enter}{bs}x{enter}{esc}");
    after.run();
    // The run was still waiting for keys when the script ran out, so the Esc closed only the box
    // and did not end the plug-in.
    EXPECT_TRUE(after.host.ended_by_script());
    EXPECT_EQ(after.host.dump(), before.host.dump());
    EXPECT_EQ(line(after.host, 2), "Strandgaten 1x");
}

TEST(AddressEditor, FiftyCharactersInAWindowOfThirty) {
    ASSERT_EQ(FIFTY_ONE.size(), 51u);
    {
        // While typing past 30 the window shows the last 30.
        EditorSession s;
        // The 13 backspaces remove "Anna Andersen", which is 13 characters long. Without an Enter
        // the entry is still open when the script ends, so the checks see the window during
        // typing.
        s.keys(OPEN + "{enter}" + erase(13) + FIFTY_ONE.substr(0, 40));
        s.run();
        // 40 characters in 30 columns leave the first 10 out of sight, so the window starts at
        // index 10, the letter "a", and ends with the 40th character.
        EXPECT_EQ(s.text(32, 10, 30), FIFTY_ONE.substr(10, 30));
        EXPECT_EQ(s.attr(32, 10), 31);
    }
    {
        // The 51st is refused; the reprint shows the first 30.
        EditorSession s;
        s.keys(OPEN + "{enter}" + erase(13) + FIFTY_ONE + "{enter}");
        s.run();
        EXPECT_EQ(line(s.host, 1), FIFTY_ONE.substr(0, 50));
        EXPECT_EQ(s.text(32, 10, 30), FIFTY_ONE.substr(0, 30));
        // The entry uses colour 31 and the finished line colour 27, so the whole window, columns
        // 32 to 61, must have been printed again after Enter.
        for (int col = 32; col <= 61; ++col) EXPECT_EQ(s.attr(col, 10), 27) << col;
        // Column 62 is where a 31st character would land if the reprint were not cut to the
        // window.
        EXPECT_EQ(s.text(62, 10, 1), " ");
        EXPECT_EQ(address_bar(s), "Username");
    }
}

// In the main list these keys open the help and info boxes. Here they act like Enter on the line
// under the bar: the X is appended to the street, and row 7 still has the title of the address
// box, where a help or info box would have put its own text.
TEST(AddressEditor, HelpAndInfoKeysEditTheLineUnderTheBar) {
    for (const char* key : {"?", "I", "i"}) {
        EditorSession s;
        s.keys(OPEN + "{down}" + key + "X{enter}");
        s.run();
        EXPECT_EQ(line(s.host, 2), "Strandgaten 12X") << key;
        EXPECT_EQ(s.text(20, 7, 20), "Edit your address...") << key;
        EXPECT_EQ(address_bar(s), "Street") << key;
    }
}

// Left acts as up, and right and the space bar act as down. Home goes to the first line and End to
// the last. Both ends wrap: up from Username gives City, and three steps down lead back to
// Username.
TEST(AddressEditor, TheBarWalksTheThreeLinesInARing) {
    struct Case {
        const char* keys;
        const char* bar;
    } cases[] = {
        {"", "Username"},          {"{up}", "City"},          {"{down}", "Street"},
        {"{down}{down}{down}", "Username"}, {"{left}", "City"}, {"{right}", "Street"},
        {"{end}", "City"},         {"{end}{home}", "Username"}, {" ", "Street"},
    };
    for (const Case& c : cases) {
        EditorSession s;
        s.keys(OPEN + c.keys);
        s.run();
        EXPECT_EQ(address_bar(s), c.bar) << c.keys;
    }
}

// The first Enter opens the City entry and the second accepts it unchanged. The bar must then be
// on City again, not back on the first line.
TEST(AddressEditor, TheBarComesBackToTheLineJustEdited) {
    EditorSession s;
    s.keys(OPEN + "{down}{down}{enter}{enter}");
    s.run();
    EXPECT_EQ(address_bar(s), "City");
}

TEST(AddressEditor, EscReturnsToAddressAndTheNextOpeningStartsOnLineOne) {
    EditorSession s;
    s.keys(OPEN + "{down}{down}{enter}{enter}{esc}");
    s.run();
    EXPECT_EQ(highlighted_labels(s), "Address");
    // The list is shared editor state, not part of the session, so it has to be checked before the
    // second session runs and can change it.
    EXPECT_EQ(address_list.initial_item, 27);
    EditorSession again;
    // The same keys with one more Enter, which opens the box again from Address. Though the last
    // line edited was City, the new box starts on Username.
    again.keys(OPEN + "{down}{down}{enter}{enter}{esc}{enter}");
    again.run();
    EXPECT_EQ(address_bar(again), "Username");
}

// Four backspaces and "Oslo" make the entry read "5013 BeOslo" before Esc. Both the record and the
// screen must go back to the old text, and the bar stays in the box on City, so this Esc ends the
// entry only.
TEST(AddressEditor, EscInALineKeepsIt) {
    EditorSession s;
    s.keys(OPEN + "{down}{down}{enter}" + erase(4) + "Oslo{esc}");
    s.run();
    EXPECT_EQ(line(s.host, 3), "5013 Bergen");
    EXPECT_EQ(s.text(32, 12, 12), "5013 Bergen ");
    EXPECT_EQ(address_bar(s), "City");
}

// The down key after the control code shows that the box goes on taking keys and that the code
// itself did not move the bar: one step from Username gives Street.
TEST(AddressEditor, ControlCharacter31ShowsTheCreditLine) {
    EditorSession s;
    s.keys(OPEN + "{^31}{down}");
    s.run();
    EXPECT_EQ(s.text(20, 20, 35), "Pelorand V1.01 by the Pelorand Team");
    EXPECT_EQ(address_bar(s), "Street");
}
