#include "term/key_translator.h"

#include "host/cp437.h"

namespace {

constexpr uint8_t ESC = 27;

bool is_param(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The first parameter of a sequence ("1" of "1;5"), and whether anything
// but a modifier follows it.
std::string_view first_param(std::string_view params) {
    size_t semi = params.find(';');
    return semi == std::string_view::npos ? params : params.substr(0, semi);
}

// A cursor key may carry a modifier (ESC [ 1 ; 5 A for Ctrl-Up); the key
// is still the one on its cap.
bool plain_or_modified(std::string_view params) {
    return params.empty() || first_param(params) == "1";
}

}  // namespace

void KeyTranslator::feed(std::string_view bytes, int64_t now_us, std::string& keys) {
    tick(now_us, keys);
    if (bytes.empty()) return;
    for (char c : bytes) step(uint8_t(c), keys);
    last_us_ = now_us;
    // An ESC with nothing behind it in this read goes out now; should the
    // rest of a sequence follow within the window it is still joined to it.
    if (state_ == State::Esc && !esc_sent_) {
        keys.push_back(char(ESC));
        esc_sent_ = true;
    }
}

void KeyTranslator::tick(int64_t now_us, std::string& keys) {
    if (now_us - last_us_ < SEQUENCE_WINDOW_US) return;
    after_cr_ = false;
    switch (state_) {
        case State::Ground:
            return;
        case State::Utf8:
            // Half a character is no character.
            held_.clear();
            state_ = State::Ground;
            return;
        default:
            give_up(keys);
            return;
    }
}

int64_t KeyTranslator::deadline_us() const {
    if (state_ == State::Ground && !after_cr_) return NEVER;
    return last_us_ + SEQUENCE_WINDOW_US;
}

void KeyTranslator::give_up(std::string& keys) {
    std::string_view held = held_;
    if (esc_sent_ && !held.empty()) held.remove_prefix(1);
    keys.append(held);
    held_.clear();
    esc_sent_ = false;
    state_ = State::Ground;
}

void KeyTranslator::emit_sequence(std::string_view tail, std::string& keys) {
    if (!esc_sent_) keys.push_back(char(ESC));
    keys.append(tail);
    held_.clear();
    esc_sent_ = false;
    state_ = State::Ground;
}

void KeyTranslator::finish_sequence(uint8_t final_byte, std::string& keys) {
    // held_ is ESC, the introducer, then the parameters.
    const bool ss3 = state_ == State::Ss3;
    std::string_view params = std::string_view(held_).substr(2);
    char mapped = 0;
    switch (final_byte) {
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'H':
            if (plain_or_modified(params)) mapped = char(final_byte);
            break;
        case 'F':  // End, as xterm and its kin send it
            if (plain_or_modified(params)) mapped = 'K';
            break;
        case 'K':  // End, as some BBS terminals send it
            if (!ss3 && params.empty()) mapped = 'K';
            break;
        case '~':
            if (!ss3) {
                std::string_view p = first_param(params);
                if (p == "1" || p == "7") mapped = 'H';
                if (p == "4" || p == "8") mapped = 'K';
            }
            break;
        default:
            break;
    }
    if (mapped == 0) {
        // A complete key we cannot give the library (a function key, Page
        // Up, Insert, Delete): it must not type its bytes into a field.
        held_.clear();
        esc_sent_ = false;
        state_ = State::Ground;
        return;
    }
    const char tail[2] = {'[', mapped};
    emit_sequence(std::string_view(tail, 2), keys);
}

void KeyTranslator::step(uint8_t byte, std::string& keys) {
    switch (state_) {
        case State::Ground:
            ground(byte, keys);
            return;
        case State::Esc:
            if (byte == '[') {
                held_.push_back(char(byte));
                state_ = State::Csi;
            } else if (byte == 'O') {
                held_.push_back(char(byte));
                state_ = State::Ss3;
            } else {
                // ESC and a key (Alt and the key, or Esc typed just before
                // it): both go on, the library sorts them out.
                give_up(keys);
                ground(byte, keys);
            }
            return;
        case State::Csi:
        case State::Ss3:
            if (state_ == State::Csi && byte == '[' && held_.size() == 2) {
                held_.push_back(char(byte));  // the Linux console's F1..F5
                state_ = State::CsiBracket;
            } else if ((is_param(byte) || is_intermediate(byte)) && held_.size() < MAX_SEQUENCE) {
                held_.push_back(char(byte));
            } else if (is_final(byte)) {
                finish_sequence(byte, keys);
            } else {
                give_up(keys);
                ground(byte, keys);
            }
            return;
        case State::CsiBracket:
            if (is_final(byte)) {
                held_.clear();
                esc_sent_ = false;
                state_ = State::Ground;
            } else {
                give_up(keys);
                ground(byte, keys);
            }
            return;
        case State::Utf8:
            if ((byte & 0xC0) != 0x80) {
                held_.clear();
                state_ = State::Ground;
                ground(byte, keys);
                return;
            }
            held_.push_back(char(byte));
            if (--utf8_needed_ == 0) {
                char32_t cp = 0;
                if (decode_utf8(held_, &cp) > 0) {
                    // The glyphs of the control bytes (the arrow, the note,
                    // the house) would reach the library as Esc, Enter or
                    // Backspace: a typed character must never act as a key.
                    auto b = unicode_to_cp437(cp);
                    if (b && *b >= 32 && *b != 127) keys.push_back(char(*b));
                }
                held_.clear();
                state_ = State::Ground;
            }
            return;
    }
}

void KeyTranslator::ground(uint8_t byte, std::string& keys) {
    const bool partner = after_cr_;
    after_cr_ = false;
    switch (byte) {
        case ESC:
            held_.assign(1, char(ESC));
            esc_sent_ = false;
            state_ = State::Esc;
            return;
        case 13:
            keys.push_back(char(13));
            after_cr_ = true;
            return;
        case 10:
            // CR LF is one Enter; a bare LF is Enter as well.
            if (!partner) keys.push_back(char(13));
            return;
        case 0:
            // CR NUL is Enter; a NUL alone cannot be handed on as a key.
            return;
        case 127:
            keys.push_back(char(8));
            return;
        default:
            break;
    }
    if (byte >= 0x80 && charset_ == Charset::Utf8) {
        int need = byte >= 0xC2 && byte <= 0xDF ? 1
                   : byte >= 0xE0 && byte <= 0xEF ? 2
                   : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                  : 0;
        if (need == 0) return;  // not the start of a character
        held_.assign(1, char(byte));
        utf8_needed_ = need;
        state_ = State::Utf8;
        return;
    }
    keys.push_back(char(byte));
}
