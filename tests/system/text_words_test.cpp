/*
 * Checks the splitting and trimming of names: first_word skips leading blanks and stops at the
 * next one, while trim_blanks cuts both ends only. Text of nothing but blanks gives an empty
 * result in both.
 */
#include "system/text_words.h"

#include <gtest/gtest.h>

TEST(TextWords, FirstWord) {
    EXPECT_EQ(first_word("Anna Berg"), "Anna");
    EXPECT_EQ(first_word("  Cher"), "Cher");
    EXPECT_EQ(first_word(""), "");
    EXPECT_EQ(first_word("   "), "");
    EXPECT_EQ(first_word("Anna  Maria Berg "), "Anna");
}

TEST(TextWords, TrimBlanksKeepsTheBlanksInside) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"Anna", "Anna"},
        {"  Anna Berg  ", "Anna Berg"},
        {"Anna  Berg", "Anna  Berg"},
        {" x", "x"},
        {"x ", "x"},
        {"\tAnna\t", "\tAnna\t"},  // only blanks, as a record pads with them
    };
    // The quotes in the message make leading and trailing blanks visible.
    for (const Case& c : cases) {
        EXPECT_EQ(trim_blanks(c.text), c.trimmed) << "\"" << c.text << "\"";
    }
}
