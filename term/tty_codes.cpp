#include "term/tty_codes.h"

void encode_tty(std::string_view printed, Charset charset, bool clear_screen, std::string& out) {
    for (char c : printed) {
        auto byte = uint8_t(c);
        switch (byte) {
            case 7:
            case 8:
            case 13:
                out.push_back(c);
                break;
            case 10:
                out += "\r\n";
                break;
            case 12:
                if (clear_screen) out.push_back(c);
                break;
            default:
                append_glyph(out, byte, charset);
                break;
        }
    }
}
