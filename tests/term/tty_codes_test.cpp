// The plain stream for a TTY caller.
#include "term/tty_codes.h"

#include <gtest/gtest.h>

TEST(TtyEncoder, ControlsAndCharacters) {
    struct Case {
        std::string printed;
        Charset charset;
        bool clear;
        std::string want;
    };
    const Case cases[] = {
        {"ab\r\n", Charset::Cp437, false, "ab\r\n"},  // one CR, not two
        {"a\nb\n\r\n", Charset::Cp437, false, "a\r\nb\r\n\r\n"},
        {"a\bb\a", Charset::Cp437, false, "a\bb\a"},
        {"\fx", Charset::Cp437, false, "x"},
        {"\fx", Charset::Cp437, true, "\fx"},
        {"\x16\x19\x1b", Charset::Cp437, false, "\xfe\x1f\x11"},  // never a control by accident
        {"\x16\x19\x1b", Charset::Ascii7, false, "-v<"},  // bar and arrows by their look
        {"\x81", Charset::Utf8, false, "\xc3\xbc"},
        {std::string(1, '\0'), Charset::Utf8, false, " "},
    };
    for (const Case& c : cases) {
        std::string out;
        encode_tty(c.printed, c.charset, c.clear, out);
        EXPECT_EQ(out, c.want) << testing::PrintToString(c.printed);
    }
    // A CR LF printed in two parts is still one CR LF.
    std::string out;
    encode_tty("ab\r", Charset::Cp437, false, out);
    encode_tty("\ncd", Charset::Cp437, false, out);
    EXPECT_EQ(out, "ab\r\ncd");
}
