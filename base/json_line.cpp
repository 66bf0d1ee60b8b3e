#include "base/json_line.h"

std::string json_on_one_line(std::string_view indented) {
    std::string out;
    out.reserve(indented.size());
    for (size_t i = 0; i < indented.size(); ++i) {
        char c = indented[i];
        if (c == '\\' && i + 1 < indented.size()) {
            // An escape is read whole, so that the backslash of "\\b" is
            // never taken for the start of another.
            char e = indented[++i];
            if (e == 'b') {
                out += "\\u0008";
            } else if (e == 'f') {
                out += "\\u000c";
            } else {
                out += c;
                out += e;
            }
        } else if (c == '\n') {
            // The dump's line ends come only between items: a string has
            // its own as \n.
            if (!out.empty() && out.back() == ',') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}
