// Random output calls and random flags through a LocalScreen and a
// Terminal; every flush is decoded and must show the local screen.
#include "term/charset_map.h"
#include "term/terminal.h"
#include "host/records.h"
#include "tests/support/terminal_decoder.h"

static bool shows(const TerminalDecoder& t, const LocalScreen& s, uint32_t flags, bool utf8) {
    bool avatar = flags & (UF_AVATAR | UF_AVATAR_PLUS);
    for (int i = 0; i < 2000; ++i) {
        ScreenCell want = s.cell0(i % 80, i / 80);
        if (flags & UF_NO_IBM) want.ch = uint8_t(ascii7_for_cp437(want.ch));
        else if (utf8 && want.ch == 0) want.ch = ' ';
        else if (!utf8 && !avatar) want.ch = cp437_printable_substitute(want.ch);
        bool corner_unsendable = i == 1999 && emulation_for_flags(flags) == Emulation::Avatar && !(flags & UF_ANSI);
        if (!(t.cell0(i % 80, i / 80) == want) && !corner_unsendable) return false;
    }
    return t.col() == s.cursor_column() - 1 && t.row() == s.cursor_row() - 1 && t.faults.empty();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool utf8 = data[0] & 1, console = data[0] & 2;
    LocalScreen screen;
    Terminal terminal(utf8 ? Charset::Utf8 : Charset::Cp437, console);
    TerminalDecoder term(utf8);
    uint32_t flags = UF_ANSI;
    for (size_t i = 1; i + 1 < size; i += 2) {
        uint8_t op = data[i], arg = data[i + 1];
        switch (op % 8) {
            case 0: case 1: case 2: screen.put(arg); terminal.printed(reinterpret_cast<const char*>(&arg), 1); break;
            case 3: screen.gotoxy(arg % 90 - 5, op / 8 - 3); break;
            case 4: screen.set_color(arg); break;
            case 5: screen.clear_eol(); break;
            case 6: flags = (arg & 0x0F ? UF_ANSI : 0) | (arg & 0x10 ? UF_NO_IBM : 0) | (arg & 0x20 ? UF_AVATAR : 0) |
                            (arg & 0x40 ? UF_AVATAR_PLUS : 0) | (arg & 0x80 ? UF_CLEAR_SCREEN : 0);
                    [[fallthrough]];
            default: {
                std::string bytes;
                terminal.flush(screen, flags, bytes);
                uint32_t shown = console ? UF_ANSI : flags;
                if (emulation_for_flags(shown) == Emulation::Tty) { term = TerminalDecoder(utf8); break; }
                term.feed(bytes);
                if (!shows(term, screen, shown, utf8)) __builtin_trap();
            }
        }
    }
    return 0;
}
