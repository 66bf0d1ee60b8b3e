/*
 * Finds words by searching for the space character only, so a tab counts as text; blank input
 * gives an empty string.
 */
#include "system/text_words.h"

std::string trim_blanks(std::string_view text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(' ');
    // The end is inclusive: " ab " gives 1 and 2, so length 2.
    return std::string(text.substr(start, end - start + 1));
}

std::string first_word(std::string_view text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    size_t end = text.find(' ', start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}
