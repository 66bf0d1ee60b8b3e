// Names and other words typed by people: the blanks around them are never
// part of them.  Every layer above the system directory reaches these, so
// a name is trimmed and split the same way at the login, in the store and
// in the sysop's commands.
#pragma once

#include <string>
#include <string_view>

// The text without the blanks at its start and end.
std::string trim_blanks(std::string_view text);

// The first word of a text, blanks before it skipped: a name's first name.
std::string first_word(std::string_view text);
