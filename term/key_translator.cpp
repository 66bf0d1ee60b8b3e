#include "term/key_translator.h"

#include "host/cp437.h"
#include "term/key_sequences.h"

namespace {

constexpr uint8_t ESC = 27;

// What the library reads for a key of the table: the cursor keys as the
// old ANSI terminals sent them (End as ESC [ K), whatever the modifier (the
// key is still the one on its cap); nothing for every other key.
char library_final(TermKey key) {
    switch (key) {
        case TermKey::Up:
            return 'A';
        case TermKey::Down:
            return 'B';
        case TermKey::Right:
            return 'C';
        case TermKey::Left:
            return 'D';
        case TermKey::Home:
            return 'H';
        case TermKey::End:
            return 'K';
        default:
            return 0;
    }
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
    // held_ is ESC, the introducer (two bytes for ESC [ [), then the
    // parameters.
    SequenceIntro intro = state_ == State::Ss3          ? SequenceIntro::Ss3
                          : state_ == State::CsiBracket ? SequenceIntro::CsiBracket
                                                        : SequenceIntro::Csi;
    std::string_view params =
        std::string_view(held_).substr(intro == SequenceIntro::CsiBracket ? 3 : 2);
    std::optional<SequenceKey> key = sequence_key(intro, params, final_byte);
    char mapped = key ? library_final(key->key) : 0;
    if (mapped == 0) {
        // A complete key we cannot give the library (a function key, Page
        // Up, Insert, Delete), or none we know: it must not type its bytes
        // into a field.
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
            } else if ((is_sequence_parameter(byte) || is_sequence_intermediate(byte)) &&
                       held_.size() < MAX_SEQUENCE) {
                held_.push_back(char(byte));
            } else if (is_sequence_final(byte)) {
                finish_sequence(byte, keys);
            } else {
                give_up(keys);
                ground(byte, keys);
            }
            return;
        case State::CsiBracket:
            if (is_sequence_final(byte)) {
                finish_sequence(byte, keys);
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
