#include "sysop/spy_keys.h"

namespace {

// How a CSI or SS3 sequence ends: past its final byte (0x40-0x7E), or
// npos while it is not whole.
size_t sequence_end(std::string_view s) {
    if (s.size() < 2) return std::string_view::npos;
    if (s[1] == 'O') return s.size() >= 3 ? 3 : std::string_view::npos;
    if (s[1] != '[') return 1;  // a lone ESC, typed as it is
    for (size_t i = 2; i < s.size(); ++i) {
        if (uint8_t(s[i]) >= 0x40 && uint8_t(s[i]) <= 0x7E) return i + 1;
    }
    // Longer than any key sends: not a key.
    return s.size() > 16 ? s.size() : std::string_view::npos;
}

uint16_t code_of(std::string_view seq) {
    using namespace local_key_code;
    if (seq == "\x1b[A" || seq == "\x1bOA") return UP;
    if (seq == "\x1b[B" || seq == "\x1bOB") return DOWN;
    if (seq == "\x1b[C" || seq == "\x1bOC") return RIGHT;
    if (seq == "\x1b[D" || seq == "\x1bOD") return LEFT;
    if (seq == "\x1b[H" || seq == "\x1bOH" || seq == "\x1b[1~" || seq == "\x1b[7~") return HOME;
    if (seq == "\x1b[F" || seq == "\x1bOF" || seq == "\x1b[4~" || seq == "\x1b[8~") return END;
    if (seq == "\x1b[5;5~") return CTRL_PGUP;
    if (seq == "\x1b[6;5~") return CTRL_PGDN;
    return 0;
}

}  // namespace

std::vector<SpyKey> SpyKeys::feed(std::string_view bytes) {
    pending_ += bytes;
    std::vector<SpyKey> keys;
    std::string_view rest = pending_;
    while (!rest.empty()) {
        if (rest[0] != '\x1b') {
            size_t esc = rest.find('\x1b');
            size_t n = esc == std::string_view::npos ? rest.size() : esc;
            keys.push_back({0, std::string(rest.substr(0, n))});
            rest.remove_prefix(n);
            continue;
        }
        size_t end = sequence_end(rest);
        if (end == std::string_view::npos) break;
        std::string_view seq = rest.substr(0, end);
        uint16_t code = code_of(seq);
        bool never_typed =
            code == local_key_code::CTRL_PGUP || code == local_key_code::CTRL_PGDN;
        keys.push_back({code, never_typed ? std::string() : std::string(seq)});
        rest.remove_prefix(end);
    }
    // A terminal sends a key's sequence in one write: an ESC that ends
    // the read is the Esc key.
    if (rest == "\x1b") {
        keys.push_back({0, "\x1b"});
        rest = {};
    }
    pending_ = std::string(rest);
    return keys;
}
