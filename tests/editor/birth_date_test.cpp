// The birth date entry in both date orders.
#include "editor/birth_date.h"

#include <gtest/gtest.h>

#include "tests/editor/editor_session.h"

namespace {

// Seven steps down from Alias reach Birthdate, the eighth entry of the main list, and Enter starts
// the date entry. Tests append the keys for the parts of the date.
const std::string BIRTHDATE = "{down}{down}{down}{down}{down}{down}{down}{enter}";

}  // namespace

// Order 0 asks for month, day, year and order 1 for day, month, year, while the record has the
// same fields in both. Typing 3, 5, 71 in order 0 therefore stores day 5, month 3. Each part is
// stored as soon as it is confirmed: with 9, 8 and an empty year, the day and month change and the
// year stays 71.
TEST(BirthDate, PartsAreAskedAndStoredInTheHostsOrder) {
    struct Case {
        uint16_t order;
        const char* typed;
        RecordDate stored;  // day, month, year
        const char* shown;
    } cases[] = {
        {0, "3{enter}5{enter}71{enter}", {5, 3, 71}, "03.05.71"},
        {1, "5{enter}3{enter}71{enter}", {5, 3, 71}, "05.03.71"},
        {0, "12{enter}31{enter}00{enter}", {31, 12, 0}, "12.31.00"},
        {1, "7{enter}1{enter}9{enter}", {7, 1, 9}, "07.01.09"},
        // No check of the values: what is typed is stored.
        {0, "13{enter}0{enter}99{enter}", {0, 13, 99}, "13.00.99"},
        {1, "31{enter}2{enter}88{enter}", {31, 2, 88}, "31.02.88"},
        // Letters and signs cannot be typed; a third digit neither.
        {0, "a1-2{enter}x4y{enter}1975{enter}", {4, 12, 19}, "12.04.19"},
        // An empty entry or Esc stops, keeping what was stored before.
        {0, "{enter}", {5, 3, 71}, "03.05.71"},
        {0, "4{esc}", {5, 3, 71}, "03.05.71"},
        {1, "{esc}", {5, 3, 71}, "05.03.71"},
        {0, "9{enter}8{enter}{enter}", {8, 9, 71}, "09.08.71"},
        {1, "9{enter}8{enter}{enter}", {9, 8, 71}, "09.08.71"},
        {1, "9{enter}8{enter}7{esc}", {9, 8, 71}, "09.08.71"},
        {0, "11{enter}{esc}", {5, 11, 71}, "11.05.71"},
    };
    for (const Case& c : cases) {
        EditorSession s(c.order);
        s.keys(BIRTHDATE + c.typed);
        s.run();
        std::string what = std::string("order ") + std::to_string(c.order) + " keys " + c.typed;
        EXPECT_EQ(s.host.user.birth_date(), c.stored)
            << what << ": " << int(s.host.user.birth_date().day) << "."
            << int(s.host.user.birth_date().month) << "." << int(s.host.user.birth_date().year);
        // The date takes eight of the ten columns used by the prompts, so the two leading blanks
        // show that the prompt text is gone.
        EXPECT_EQ(s.text(22, 14, 10), std::string("  ") + c.shown) << what;
        // The prompts use colour 31, so all ten columns must be back in 27 once the entry ends.
        for (int col = 22; col <= 31; ++col) EXPECT_EQ(s.attr(col, 14), 27) << what << " col " << col;
        EXPECT_EQ(highlighted_labels(s), "Birthdate") << what;
    }
}

// Each script stops in the middle of the entry, so the row is seen while a part is being asked
// for. The prompt takes columns 22 to 28 and the two digits columns 30 and 31. In order 0 the
// month and day prompts have a dot at column 29, where the shown date has its second dot; the
// other prompts have a blank there.
TEST(BirthDate, PromptsStandOnRow14) {
    struct Case {
        uint16_t order;
        const char* typed;
        const char* row14;  // columns 22 to 31 while the entry waits
    } cases[] = {
        {0, "", "Month :.∙∙"},  {0, "3{enter}", "Day   :.∙∙"}, {0, "3{enter}5{enter}", "Year  : ∙∙"},
        {1, "", "Day   : ∙∙"},  {1, "5{enter}", "Month : ∙∙"}, {1, "5{enter}3{enter}", "Year  : ∙∙"},
        {1, "5{enter}3{enter}4", "Year  : 4∙"},
    };
    for (const Case& c : cases) {
        EditorSession s(c.order);
        s.keys(BIRTHDATE + c.typed);
        s.run();
        std::string row = s.text(22, 14, 10);
        EXPECT_EQ(row, c.row14) << "order " << c.order << " keys " << c.typed;
        // Columns 22 and 30 are the first cells of the prompt and of the input, and both must have
        // the entry colour.
        EXPECT_EQ(s.attr(22, 14), 31);
        EXPECT_EQ(s.attr(30, 14), 31);
    }
}
