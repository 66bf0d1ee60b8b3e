// AVATAR's codes where their choice matters: repeats only where shorter,
// the control cells of code page 437 through ^Y, the corner in AVT/0+.
#include "term/avatar_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "term/terminal.h"
#include "host/records.h"
#include "term/terminal_decoder.h"

namespace {

// Pins down the bytes AvatarCodes picks for runs of cells and for colours, and has a whole
// Terminal flush decoded to check the corner. This helper presets the attribute and a known cursor
// in the WireState, so its result holds just the codes for the cells. The codes depend on that
// state, which the calls carry forward.
std::string cells_out(AvatarCodes& codes, const std::string& text, uint8_t attr = 7) {
    WireState st;
    st.attr = attr;
    st.cursor_known = true;
    std::vector<ScreenCell> cells;
    for (char c : text) cells.push_back(ScreenCell{uint8_t(c), attr});
    std::string out;
    codes.write_cells(st, cells.data(), int(cells.size()), out);
    return out;
}

}  // namespace

TEST(AvatarEncoder, RepeatCodesWhereShorter) {
    struct Case {
        Charset charset;
        bool plus;
        std::string text;
        std::string want;
    };
    // A repeat costs three bytes, so "aaa" stays and "aaaa" changes. The pattern code for four
    // times "ab" takes six bytes against eight; three times would only tie. Its length counts
    // bytes, not cells: one UTF-8 line glyph gives 3.
    const Case cases[] = {
        {Charset::Cp437, false, "aaa", "aaa"},
        {Charset::Cp437, false, "aaaa", "\x19" "a\x04"},
        {Charset::Cp437, false, "xbbbbbby", "x\x19" "b\x06y"},
        {Charset::Cp437, false, "\x1b", "\x19\x1b\x01"},  // a control cell
        {Charset::Cp437, false, "\r\r\r", "\x19\r\x03"},
        {Charset::Cp437, false, "abababab", "abababab"},  // no pattern code in AVT/0
        {Charset::Cp437, true, "abababab", "\x16\x19\x02" "ab\x04"},
        {Charset::Cp437, true, "ababab", "ababab"},
        {Charset::Utf8, false, "\xc4\xc4\xc4", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
        {Charset::Utf8, true, "\xc4\xc4\xc4", "\x16\x19\x03\xe2\x94\x80\x03"},
        {Charset::Utf8, false, "-----", "\x19-\x05"},
    };
    for (const Case& c : cases) {
        AvatarCodes codes(c.charset, c.plus, false);
        EXPECT_EQ(cells_out(codes, c.text), c.want) << c.text << (c.plus ? " plus" : "");
    }
}

TEST(AvatarEncoder, TheCornerByInsertModeInPlus) {
    LocalScreen screen;
    Terminal terminal(Charset::Cp437, false);
    std::string bytes;
    terminal.flush(screen, UF_AVATAR_PLUS, bytes);
    TerminalDecoder term(false);
    term.feed(bytes);
    // Goes to the decoder directly; the screen gets the same text below, so both agree before the
    // second flush.
    term.feed("Top");  // would scroll away if the corner scrolled
    bytes.clear();
    screen.gotoxy(1, 1);
    screen.write("Top", 3);
    screen.set_color(0x1E);
    screen.gotoxy(79, 25);
    screen.write("YZ", 2);
    terminal.flush(screen, UF_AVATAR_PLUS, bytes);
    term.feed(bytes);
    EXPECT_EQ(bytes.find("\x16\x09"), bytes.find('\x16', bytes.find("\x16\x09")));
    EXPECT_NE(bytes.find("\x16\x09"), std::string::npos);
    EXPECT_EQ(term.cell0(0, 0).ch, 'T');
    EXPECT_EQ(term.cell0(78, 24), (ScreenCell{'Y', 0x1E}));
    EXPECT_EQ(term.cell0(79, 24), (ScreenCell{'Z', 0x1E}));
    // Insert mode left on would make later text push cells aside.
    EXPECT_FALSE(term.insert_mode());
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
}

TEST(AvatarEncoder, ColoursWithBlinkBySeparateCode) {
    AvatarCodes codes(Charset::Cp437, false, false);
    WireState st;
    std::string out;
    // 0x9F goes out as colour 0x1F, then the blink code.
    codes.set_attr(st, 0x9F, out);
    EXPECT_EQ(out, "\x16\x01\x1f\x16\x02");
    out.clear();
    codes.set_attr(st, 0x9F, out);
    EXPECT_EQ(out, "");
    // The colour code alone ends the blink, so none is sent to switch it off.
    codes.set_attr(st, 0x1F, out);
    EXPECT_EQ(out, "\x16\x01\x1f");
}
