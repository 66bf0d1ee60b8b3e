// The password change: the three masked entries, the check marks, every
// outcome and its message.
#include "editor/password_change.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/editor/editor_session.h"

namespace {

// {up} goes from Alias, where a run starts, straight to Password. Tests that open the box a second
// time cut off the first four characters, because the list is already on Password then.
const std::string PASSWORD = "{up}{enter}";  // Password in the main list, Enter

// The messages are padded to the 45 columns from 18 to 62, so comparing a row also proves that
// nothing else is left beside the text.
const char* const WRONG = "           Wrong Passwort entered            ";
const char* const ABORTED = "                 ABORTED...                  ";
const char* const NOT_CHANGED = "     Password NOT changed ! Press ENTER      ";
const char* const CHANGED = "Password changed... Press ENTER to continue !";

// The colour runs of a row from column `from` to `to`.
std::string attr_span(const EditorSession& s, int row, int from, int to) {
    // Builds the same notation as attr_runs, for example "48*14 52*4 48*27", but for part of a
    // row. The first cell of a run always matches its own colour, so each pass moves on by at
    // least one column and the loop ends.
    std::string out;
    int col = from;
    while (col <= to) {
        int a = s.attr(col, row), n = 0;
        while (col <= to && s.attr(col, row) == a) ++col, ++n;
        out += (out.empty() ? "" : " ") + std::to_string(a) + "*" + std::to_string(n);
    }
    return out;
}

std::string stored(TestHost& host) { return std::string(host.user.password().view()); }

}  // namespace

TEST(PasswordChange, GoldenBoxOpen) {
    EditorSession s;
    s.keys(PASSWORD);
    s.run();
    // The box waiting for the old password.
    EXPECT_GOLDEN(s.host, "password_box");
}

// Each case starts with its own stored password and types one attempt, stopping before the key
// that closes the box. A failure at the old password reports WRONG and a failure at the new one or
// its verification ABORTED, both on row 8 with NOT_CHANGED on row 10. A success puts one message
// on row 9.
TEST(PasswordChange, EveryOutcomeAndItsMessage) {
    struct Case {
        const char* name;
        const char* before;
        // Keys typed after the box has opened. The old entry takes 12 characters, so a stored
        // password of 13 can never be matched. The new one takes 16: in the last case the G is
        // refused, and verifying without it succeeds.
        std::string typed;
        const char* after;
        const char* row8;  // columns 18 to 62 once the message is shown
        const char* row9;
        // A null pointer in one of the three row fields means that the row must be blank.
        const char* row10;
    } cases[] = {
        {"changed", "secret", "secret{enter}n3w{enter}n3w{enter}", "n3w", nullptr, CHANGED,
         nullptr},
        {"wrong letter case", "secret", "Secret{enter}", "secret", WRONG, nullptr, NOT_CHANGED},
        {"wrong password", "secret", "secreT{enter}", "secret", WRONG, nullptr, NOT_CHANGED},
        {"shorter", "secret", "secre{enter}", "secret", WRONG, nullptr, NOT_CHANGED},
        {"esc at the old entry", "secret", "secret{esc}", "secret", WRONG, nullptr, NOT_CHANGED},
        {"empty stored, empty typed", "", "{enter}x{enter}x{enter}", "x", nullptr, CHANGED,
         nullptr},
        {"empty stored, esc", "", "{esc}", "", WRONG, nullptr, NOT_CHANGED},
        {"12 characters", "abcdefghijkl", "abcdefghijkl{enter}new{enter}new{enter}", "new",
         nullptr, CHANGED, nullptr},
        {"13 characters cannot be typed", "abcdefghijklm",
         "abcdefghijklm{enter}", "abcdefghijklm", WRONG, nullptr, NOT_CHANGED},
        {"empty new", "secret", "secret{enter}{enter}", "secret", ABORTED, nullptr, NOT_CHANGED},
        {"esc at the new entry", "secret", "secret{enter}abc{esc}", "secret", ABORTED, nullptr,
         NOT_CHANGED},
        {"verify different", "secret", "secret{enter}abc{enter}abd{enter}", "secret", ABORTED,
         nullptr, NOT_CHANGED},
        {"verify shorter", "secret", "secret{enter}abc{enter}ab{enter}", "secret", ABORTED,
         nullptr, NOT_CHANGED},
        {"esc at the verify entry", "secret", "secret{enter}abc{enter}abc{esc}", "secret", ABORTED,
         nullptr, NOT_CHANGED},
        {"16 characters", "secret",
         "secret{enter}0123456789ABCDEF{enter}0123456789ABCDEF{enter}", "0123456789ABCDEF",
         nullptr, CHANGED, nullptr},
        {"17th refused", "secret",
         "secret{enter}0123456789ABCDEFG{enter}0123456789ABCDEF{enter}", "0123456789ABCDEF",
         nullptr, CHANGED, nullptr},
    };
    // Esc is not the same as Enter on the text typed so far. With "secret" typed correctly it
    // still counts as wrong, and with an empty stored password Esc fails where Enter on an empty
    // entry passes.
    for (const Case& c : cases) {
        EditorSession s;
        // The stored password is replaced before the run, so the comparison with the old entry
        // uses the value of the case.
        s.host.user.password().assign(c.before);
        s.keys(PASSWORD + c.typed);
        s.run();
        EXPECT_TRUE(s.host.ended_by_script()) << c.name;
        EXPECT_EQ(stored(s.host), c.after) << c.name;
        // The box is blank again but for the message.
        auto expect_row = [&](int row, const char* message) {
            // Blank rows are compared at full width too, so prompts, masks or check marks that
            // remained from the entries would be found.
            std::string shown = s.text(18, row, 45);
            EXPECT_EQ(shown, message != nullptr ? message : std::string(45, ' '))
                << c.name << " row " << row;
        };
        expect_row(8, c.row8);
        expect_row(9, c.row9);
        expect_row(10, c.row10);
        EXPECT_EQ(s.text(17, 11, 47), std::string(47, ' ')) << c.name;
        // Still waiting for the key that closes the box.
        EXPECT_EQ(s.text(15, 6, 1), "┌") << c.name;
    }
}

TEST(PasswordChange, MessageColours) {
    EditorSession wrong;
    wrong.keys(PASSWORD + "x{enter}");
    wrong.run();
    EXPECT_EQ(attr_span(wrong, 8, 18, 62), "63*45");
    // The cells in colour 52 are the word NOT and the blank after it: five blanks and "Password "
    // come first, which makes 14 columns, and 27 columns follow.
    EXPECT_EQ(attr_span(wrong, 10, 18, 62), "48*14 52*4 48*27");
    EditorSession changed;
    changed.keys(PASSWORD + "secret{enter}a{enter}a{enter}");
    changed.run();
    EXPECT_EQ(attr_span(changed, 9, 18, 62), "48*45");
}

// The script stops while the next entry waits, so the marks are seen before the box is drawn
// again. Column 50 is just beyond the entry field, which takes columns 37 to 48.
TEST(PasswordChange, CheckMarksBesideEachPassedEntry) {
    struct Case {
        const char* typed;
        const char* marks;  // column 50 of rows 8, 9, 10 while the next entry waits
    } cases[] = {
        {"", "   "},
        {"secret{enter}", "√  "},
        {"secret{enter}abc{enter}", "√√ "},
    };
    for (const Case& c : cases) {
        EditorSession s;
        s.keys(PASSWORD + c.typed);
        s.run();
        std::string marks = s.text(50, 8, 1) + s.text(50, 9, 1) + s.text(50, 10, 1);
        EXPECT_EQ(marks, c.marks) << c.typed;
        // The text is UTF-8 and a mark takes several bytes, but the first byte is enough to tell
        // it from a blank. The colour is checked only when row 8 has a mark.
        if (marks[0] != ' ') {
            EXPECT_EQ(s.attr(50, 8), 52);
        }
    }
    // The third mark is printed before the box is drawn again for the
    // message; it shows in the trace.
    EditorSession s;
    s.keys(PASSWORD + "secret{enter}abc{enter}abc{enter}");
    s.run();
    // Placing the cursor at column 50 of row 10 is the step that comes before the third mark, and
    // the trace keeps it after the screen has changed.
    EXPECT_FALSE(s.host.trace_matching("gotoxy 50,10").empty());
}

// The field is 12 columns wide and shows one mask character for each typed one, with dots for the
// rest. Sixteen characters still fill just the 12 columns, and two backspaces after "secre" leave
// three masks.
TEST(PasswordChange, TypedCharactersShowAsTheMask) {
    struct Case {
        const char* typed;
        int row;
        const char* field;  // columns 37 to 48
    } cases[] = {
        {"sec", 8, "☼☼☼∙∙∙∙∙∙∙∙∙"},
        {"secret{enter}0123456789ABCDEF", 9, "☼☼☼☼☼☼☼☼☼☼☼☼"},
        {"secret{enter}abc{enter}ab", 10, "☼☼∙∙∙∙∙∙∙∙∙∙"},
        {"secre{bs}{bs}", 8, "☼☼☼∙∙∙∙∙∙∙∙∙"},
    };
    for (const Case& c : cases) {
        EditorSession s;
        s.keys(PASSWORD + c.typed);
        s.run();
        EXPECT_EQ(s.text(37, c.row, 12), c.field) << c.typed;
        // Searching the raw bytes of the whole row also finds typed text that landed outside the
        // field.
        EXPECT_EQ(s.host.screen.row_bytes(c.row).find("sec"), std::string::npos) << c.typed;
        EXPECT_EQ(s.attr(37, c.row), 31) << c.typed;
    }
}

TEST(PasswordChange, TheNewPasswordOpensTheNextChange) {
    EditorSession s;
    // The x closes the first box and the list stays on Password, so the second change needs
    // {enter} alone, without {up}. It asks for "fresh" as the old password, which shows that the
    // comparison uses the record as the first change left it.
    s.keys(PASSWORD + "secret{enter}fresh{enter}fresh{enter}x" + PASSWORD.substr(4) +
           "fresh{enter}again{enter}again{enter}x");
    s.run();
    EXPECT_EQ(stored(s.host), "again");
    EXPECT_EQ(highlighted_labels(s), "Password");
}

TEST(PasswordChange, AnyKeyClosesTheBoxAndTheMainScreenIsAsBefore) {
    EditorSession before;
    // The reference session also moves to Password, because the highlighted label is part of the
    // dump.
    before.keys("{up}");
    before.run();
    for (const char* close : {"x", "{enter}", "{esc}", " "}) {
        EditorSession s;
        s.keys(PASSWORD + "nope{enter}" + close);
        s.run();
        // Even {esc} may close only the box: the editor must still be waiting when the script is
        // used up.
        EXPECT_TRUE(s.host.ended_by_script()) << close;
        EXPECT_EQ(s.host.dump(), before.host.dump()) << close;
    }
}

// Two attempts fail at different points, first at the verification and then at the old password.
// The whole record is compared with a copy taken before the run, so a write to any field would
// show, not just one to the password.
TEST(PasswordChange, OnlyTheSuccessTouchesTheRecord) {
    EditorSession s;
    UserRecord original = s.host.user;
    s.keys(PASSWORD + "secret{enter}abc{enter}abd{enter}x" + PASSWORD.substr(4) + "nope{enter}x");
    s.run();
    EXPECT_EQ(std::memcmp(s.host.user.bytes, original.bytes, UserRecord::SIZE), 0);
}
