// Questions to the sysop on the terminal, and passwords from standard
// input for scripts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// True when standard input is a terminal.
bool stdin_is_terminal();

// Writes the prompt to standard error and reads one line from the terminal
// (without echo when `secret`).  Nothing at the end of input.
std::optional<std::string> ask_line(const std::string& prompt, bool secret);

// One line from standard input, without its line end.
std::optional<std::string> read_stdin_line();

// A new password, UTF-8 in, code page 437 out, checked for length (at
// least `min_length`): from standard input with `from_stdin`, else asked
// twice on the terminal.  Prints the long-password warning.  Throws
// std::runtime_error.
std::string obtain_new_password(bool from_stdin, size_t min_length);

// A new password on the terminal, its rule in the prompt, typed twice;
// asked again, saying why, until it is accepted.  Code page 437 out.
// Throws std::runtime_error at the end of input.
std::string ask_new_password_until_accepted(size_t min_length);
