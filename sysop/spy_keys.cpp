#include "sysop/spy_keys.h"

#include <optional>

#include "term/key_sequences.h"

namespace {

// The local keyboard's code for a key of the table; 0 for a key the host's
// handlers never take (it goes to the caller as typed).  A cursor key is
// the one on its cap whatever the modifier, as the caller's own are;
// Page Up and Page Down count only with Ctrl, the handler's time keys.
uint16_t local_code(const SequenceKey& k) {
    using namespace local_key_code;
    switch (k.key) {
        case TermKey::Up:
            return UP;
        case TermKey::Down:
            return DOWN;
        case TermKey::Right:
            return RIGHT;
        case TermKey::Left:
            return LEFT;
        case TermKey::Home:
            return HOME;
        case TermKey::End:
            return END;
        case TermKey::PageUp:
            return (k.modifiers & key_modifier::CTRL) != 0 ? CTRL_PGUP : 0;
        case TermKey::PageDown:
            return (k.modifiers & key_modifier::CTRL) != 0 ? CTRL_PGDN : 0;
        default:
            return 0;
    }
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
        size_t end = key_sequence_length(rest);
        if (end == 0) break;
        std::string_view seq = rest.substr(0, end);
        std::optional<SequenceKey> key = sequence_key(seq);
        uint16_t code = key ? local_code(*key) : 0;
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
