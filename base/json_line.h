// JSON as this system has always written it, for the scripts and players
// that read its files and its tools' output: one value on one line, ", "
// between items and ": " after a name, UTF-8 as is, and the control
// characters other than line end, return and tab as \u00XX.
//
// The JSON library builds and escapes the value; this only lays out what
// it wrote.  No header includes the library, so the value's type is the
// caller's: any of its JSON types.
#pragma once

#include <string>
#include <string_view>

// The library's dump with indent 0 (a line per item) on one line, its
// escapes of backspace and form feed as \u0008 and \u000c.
std::string json_on_one_line(std::string_view indented);

// `value` on one line.  Text that is no UTF-8 has U+FFFD for each bad
// byte rather than stopping the writer.
template <class Json>
std::string json_line(const Json& value) {
    return json_on_one_line(value.dump(0, ' ', false, Json::error_handler_t::replace));
}
