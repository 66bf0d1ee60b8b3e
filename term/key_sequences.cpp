#include "term/key_sequences.h"

#include <array>

namespace {

constexpr uint8_t ESC = 27;

// Which introducers a row takes.
constexpr uint8_t CSI = 1;
constexpr uint8_t SS3 = 2;
constexpr uint8_t BRACKET = 4;

// How a row's first parameter is matched.
enum class First : uint8_t {
    // No parameters, or 1 first: xterm puts the 1 in front of a modifier
    // (ESC [ 1 ; 5 A).
    OneOrNone,
    // Nothing at all between introducer and final byte, modifier neither.
    Bare,
    // Exactly `number`, a modifier may follow (ESC [ 5 ; 5 ~).
    Number,
};

struct Row {
    uint8_t intros;
    First first;
    std::string_view number;
    uint8_t final_byte;
    TermKey key;
};

constexpr std::array ROWS = {
    // Cursor keys: CSI in normal mode, SS3 in application mode.
    Row{CSI | SS3, First::OneOrNone, {}, 'A', TermKey::Up},
    Row{CSI | SS3, First::OneOrNone, {}, 'B', TermKey::Down},
    Row{CSI | SS3, First::OneOrNone, {}, 'C', TermKey::Right},
    Row{CSI | SS3, First::OneOrNone, {}, 'D', TermKey::Left},
    // Home and End: xterm's letters, some BBS terminals' ESC [ K, the
    // VT220 keypad's numbers (1/4) and rxvt's (7/8).
    Row{CSI | SS3, First::OneOrNone, {}, 'H', TermKey::Home},
    Row{CSI | SS3, First::OneOrNone, {}, 'F', TermKey::End},
    Row{CSI, First::Bare, {}, 'K', TermKey::End},
    Row{CSI, First::Number, "1", '~', TermKey::Home},
    Row{CSI, First::Number, "7", '~', TermKey::Home},
    Row{CSI, First::Number, "4", '~', TermKey::End},
    Row{CSI, First::Number, "8", '~', TermKey::End},
    Row{CSI, First::Number, "2", '~', TermKey::Insert},
    Row{CSI, First::Number, "3", '~', TermKey::Delete},
    Row{CSI, First::Number, "5", '~', TermKey::PageUp},
    Row{CSI, First::Number, "6", '~', TermKey::PageDown},
    // Function keys: F1 to F4 as SS3 letters (CSI with a modifier), all of
    // them as VT220 numbers, F1 to F5 as the Linux console sends them.
    Row{CSI | SS3, First::OneOrNone, {}, 'P', TermKey::F1},
    Row{CSI | SS3, First::OneOrNone, {}, 'Q', TermKey::F2},
    Row{CSI | SS3, First::OneOrNone, {}, 'R', TermKey::F3},
    Row{CSI | SS3, First::OneOrNone, {}, 'S', TermKey::F4},
    Row{CSI, First::Number, "11", '~', TermKey::F1},
    Row{CSI, First::Number, "12", '~', TermKey::F2},
    Row{CSI, First::Number, "13", '~', TermKey::F3},
    Row{CSI, First::Number, "14", '~', TermKey::F4},
    Row{CSI, First::Number, "15", '~', TermKey::F5},
    Row{CSI, First::Number, "17", '~', TermKey::F6},
    Row{CSI, First::Number, "18", '~', TermKey::F7},
    Row{CSI, First::Number, "19", '~', TermKey::F8},
    Row{CSI, First::Number, "20", '~', TermKey::F9},
    Row{CSI, First::Number, "21", '~', TermKey::F10},
    Row{CSI, First::Number, "23", '~', TermKey::F11},
    Row{CSI, First::Number, "24", '~', TermKey::F12},
    Row{BRACKET, First::Bare, {}, 'A', TermKey::F1},
    Row{BRACKET, First::Bare, {}, 'B', TermKey::F2},
    Row{BRACKET, First::Bare, {}, 'C', TermKey::F3},
    Row{BRACKET, First::Bare, {}, 'D', TermKey::F4},
    Row{BRACKET, First::Bare, {}, 'E', TermKey::F5},
};

uint8_t intro_bit(SequenceIntro intro) {
    switch (intro) {
        case SequenceIntro::Csi:
            return CSI;
        case SequenceIntro::Ss3:
            return SS3;
        case SequenceIntro::CsiBracket:
            return BRACKET;
    }
    return 0;
}

// The parameter at `index` (0 the first) of "1;5": up to the next ';'.
std::string_view parameter(std::string_view params, size_t index) {
    for (; index > 0; --index) {
        size_t semi = params.find(';');
        if (semi == std::string_view::npos) return {};
        params.remove_prefix(semi + 1);
    }
    return params.substr(0, params.find(';'));
}

bool first_matches(const Row& row, std::string_view params) {
    std::string_view first = parameter(params, 0);
    switch (row.first) {
        case First::OneOrNone:
            return params.empty() || first == "1";
        case First::Bare:
            return params.empty();
        case First::Number:
            return first == row.number;
    }
    return false;
}

// xterm's modifier parameter is 1 plus the modifier bits; anything else
// there is no modifier we know.
uint8_t modifiers_of(std::string_view params) {
    std::string_view p = parameter(params, 1);
    if (p.empty() || p.size() > 2) return 0;
    int n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 2 && n <= 16 ? uint8_t(n - 1) : 0;
}

}  // namespace

std::optional<SequenceKey> sequence_key(SequenceIntro intro, std::string_view params,
                                        uint8_t final_byte) {
    const uint8_t bit = intro_bit(intro);
    for (const Row& row : ROWS) {
        if ((row.intros & bit) == 0 || row.final_byte != final_byte) continue;
        if (!first_matches(row, params)) continue;
        uint8_t modifiers = row.first == First::Bare ? 0 : modifiers_of(params);
        return SequenceKey{row.key, modifiers};
    }
    return std::nullopt;
}

std::optional<SequenceKey> sequence_key(std::string_view s) {
    if (s.size() < 3 || uint8_t(s[0]) != ESC) return std::nullopt;
    SequenceIntro intro;
    size_t start = 2;
    if (s[1] == 'O') {
        intro = SequenceIntro::Ss3;
    } else if (s[1] != '[') {
        return std::nullopt;
    } else if (s.size() >= 4 && s[2] == '[') {
        intro = SequenceIntro::CsiBracket;
        start = 3;
    } else {
        intro = SequenceIntro::Csi;
    }
    const auto final_byte = uint8_t(s.back());
    if (!is_sequence_final(final_byte)) return std::nullopt;
    return sequence_key(intro, s.substr(start, s.size() - 1 - start), final_byte);
}

size_t key_sequence_length(std::string_view s) {
    if (s.size() < 2) return 0;
    if (s[1] != '[' && s[1] != 'O') return 1;
    const bool csi = s[1] == '[';
    for (size_t i = 2; i < s.size(); ++i) {
        const auto b = uint8_t(s[i]);
        if (csi && i == 2 && b == '[') {
            // The Linux console's function keys: one final byte follows.
            if (s.size() < 4) return 0;
            return is_sequence_final(uint8_t(s[3])) ? 4 : 3;
        }
        if ((is_sequence_parameter(b) || is_sequence_intermediate(b)) && i < MAX_KEY_SEQUENCE) {
            continue;
        }
        if (is_sequence_final(b)) return i + 1;
        return i;
    }
    return 0;
}
