// The plain stream for a TTY caller.
#include "term/tty_encoder.h"

#include <gtest/gtest.h>

// Runs encode_tty over short printed strings to show what a plain caller receives in each
// character set, with bell and backspace kept, form feeds sent only on request and other control
// bytes turned into visible characters.
TEST(TtyEncoder, ControlsAndCharacters) {
    struct Case {
        std::string printed;
        WireCharset charset;
        bool clear;
        std::string want;
    };
    const Case cases[] = {
        {"ab\r\n", WireCharset::Cp437, false, "ab\r\r\n"},
        {"a\bb\a", WireCharset::Cp437, false, "a\bb\a"},
        {"\fx", WireCharset::Cp437, false, "x"},
        {"\fx", WireCharset::Cp437, true, "\fx"},
        {"\x16\x19\x1b", WireCharset::Cp437, false, "\xfe\x1f\x11"},  // never a control by accident
        {"\x16\x19\x1b", WireCharset::Ascii7, false, "???"},
        {"\x81", WireCharset::Utf8, false, "\xc3\xbc"},
        {std::string(1, '\0'), WireCharset::Utf8, false, " "},
    };
    for (const Case& c : cases) {
        std::string out;
        encode_tty(c.printed, c.charset, c.clear, out);
        // PrintToString writes control bytes as escapes, so a failing row can be recognised.
        EXPECT_EQ(out, c.want) << testing::PrintToString(c.printed);
    }
}
