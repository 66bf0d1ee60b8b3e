/*
 * Turns printed text into a plain terminal's stream byte by byte, keeping no state between calls
 * except what `out` already ends with.
 */
#include "term/tty_codes.h"

void encode_tty(std::string_view printed, Charset charset, bool clear_screen, std::string& out) {
    for (size_t i = 0; i < printed.size(); ++i) {
        char c = printed[i];
        auto byte = uint8_t(c);
        switch (byte) {
            case 7:
            case 8:
            case 13:
                out.push_back(c);
                break;
            // A LF that opens `printed` may complete a CR sent by an earlier call, so there the
            // tail of `out` decides.
            case 10:
                // The CR of a CR LF printed is on its way already.
                if (i > 0 ? printed[i - 1] == '\r' : !out.empty() && out.back() == '\r') {
                    out.push_back('\n');
                } else {
                    out += "\r\n";
                }
                break;
            case 12:
                if (clear_screen) out.push_back(c);
                break;
            default:
                // Other control bytes, 27 for instance, take this path too.
                append_glyph(out, byte, charset);
                break;
        }
    }
}
