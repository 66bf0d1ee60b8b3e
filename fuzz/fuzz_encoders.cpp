// Random output calls, random flags and random windows through a
// LocalScreen and a Terminal; every flush is decoded by a terminal that
// erases in the current colour and one that erases in black, wrapping at
// once or deferring the wrap, and both must show the local screen.
#include "term/terminal.h"
#include "host/records.h"
#include "tests/support/screen_compare.h"
#include "term/terminal_decoder.h"

namespace {

struct Window {
    int cols, rows;
};
// Must keep eight entries, since both lookups use an index from 0 to 7.
constexpr Window kWindows[] = {{80, 25}, {100, 30}, {132, 43}, {80, 24}, {60, 25}, {2, 1}, {81, 26}, {40, 12}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets up the run: bit 0 the charset, bit 1 the console, bit 2 the wrap and the
    // top three bits the window. 0x25 means UTF-8, no console, deferred wrap and 100 by 30.
    bool utf8 = data[0] & 1, console = data[0] & 2;
    DecoderWrap wrap = data[0] & 4 ? DecoderWrap::Deferred : DecoderWrap::Immediate;
    Charset charset = utf8 ? Charset::Utf8 : Charset::Cp437;
    Window window = kWindows[data[0] >> 5];
    LocalScreen screen;
    Terminal terminal(charset, console);
    terminal.set_window(window.cols, window.rows);
    // Captures window by reference, so a decoder made after a resize gets the new size.
    auto fresh = [&](DecoderErase erase) {
        return TerminalDecoder(utf8, DecoderMode{window.cols, window.rows, wrap, erase});
    };
    TerminalDecoder in_colour = fresh(DecoderErase::InColour);
    TerminalDecoder in_black = fresh(DecoderErase::InBlack);
    uint32_t flags = UF_ANSI;
    // Each step takes two bytes, an operation and its argument; an odd byte at the end is ignored.
    for (size_t i = 1; i + 1 < size; i += 2) {
        uint8_t op = data[i], arg = data[i + 1];
        switch (op % 8) {
            case 0: case 1: case 2: screen.put(arg); terminal.printed(reinterpret_cast<const char*>(&arg), 1); break;
            // Columns run from -5 to 84 and rows from -3 to 28, so positions outside the screen
            // are tried too.
            case 3: screen.gotoxy(arg % 90 - 5, op / 8 - 3); break;
            case 4: screen.set_color(arg); break;
            case 5:
                // The top bit of op picks a resize over an erase: 0x85 resizes, 0x05 clears to the
                // end of the line. Terminal and both decoders must change size together, or the
                // comparison would use different windows.
                if (op & 0x80) {
                    window = kWindows[arg % 8];
                    terminal.set_window(window.cols, window.rows);
                    in_colour.resize(window.cols, window.rows);
                    in_black.resize(window.cols, window.rows);
                } else {
                    screen.clear_eol();
                }
                break;
            // Any of the low four bits turns ANSI on, so only one argument in sixteen lacks it.
            // The fall-through flushes at once under the new flags.
            case 6: flags = (arg & 0x0F ? UF_ANSI : 0) | (arg & 0x10 ? UF_NO_IBM : 0) | (arg & 0x20 ? UF_AVATAR : 0) |
                            (arg & 0x40 ? UF_AVATAR_PLUS : 0) | (arg & 0x80 ? UF_CLEAR_SCREEN : 0);
                    [[fallthrough]];
            default: {
                std::string bytes;
                terminal.flush(screen, flags, bytes);
                // For a console the expected picture is that of plain ANSI, whatever the flags
                // say.
                uint32_t shown = console ? UF_ANSI : flags;
                // Tty output is not compared; both decoders start blank again for the next flush
                // that is.
                if (emulation_for_flags(shown) == Emulation::Tty) {
                    in_colour = fresh(DecoderErase::InColour);
                    in_black = fresh(DecoderErase::InBlack);
                    break;
                }
                in_colour.scrolls = 0;
                in_colour.feed(bytes);
                in_black.feed(bytes);
                // The first check ties one decoder to the local screen, the second ties the other
                // decoder to the first. A difference traps, which the fuzzer reports as a crash.
                if (!compare_window(in_colour, screen, charset, shown).empty()) __builtin_trap();
                if (!compare_erase_modes(in_colour, in_black).empty()) __builtin_trap();
            }
        }
    }
    return 0;
}
