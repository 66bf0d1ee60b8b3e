// Bytes as a failing test prints them: printable ASCII as it is, every
// other byte as <XX> in hex, so that a sequence's ESC and controls show.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string printable_bytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}
