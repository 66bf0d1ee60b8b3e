// Every escape sequence a terminal sends for a key, and the key it stands
// for.
//
// One table for everything that reads a terminal's keys: the caller's
// (KeyTranslator decides from it what reaches the screen library) and a
// spy's (its keys become the local keyboard's).  Terminals differ in how
// they spell a key (CSI or SS3 for the cursor keys, half a dozen forms of
// Home and End, the Linux console's function keys) and add a modifier as
// a second parameter (ESC [ 1 ; 5 A for Ctrl-Up); the table knows the
// spellings, the modifier is read from the parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

enum class TermKey : uint8_t {
    Up,
    Down,
    Right,
    Left,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// The modifiers a terminal reports with a key (xterm's parameter less one).
namespace key_modifier {
inline constexpr uint8_t SHIFT = 1;
inline constexpr uint8_t ALT = 2;
inline constexpr uint8_t CTRL = 4;
inline constexpr uint8_t META = 8;
}  // namespace key_modifier

struct SequenceKey {
    TermKey key;
    uint8_t modifiers = 0;  // key_modifier bits
    bool operator==(const SequenceKey&) const = default;
};

// How a sequence begins after its ESC: CSI (ESC [), SS3 (ESC O), or the
// Linux console's function keys (ESC [ [).
enum class SequenceIntro : uint8_t { Csi, Ss3, CsiBracket };

// The bytes of a sequence: parameters (0x30-0x3F) and intermediates
// (0x20-0x2F) between the introducer and the final byte (0x40-0x7E).
inline bool is_sequence_parameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
inline bool is_sequence_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
inline bool is_sequence_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// A sequence longer than this (ESC and introducer included) is no key.
inline constexpr size_t MAX_KEY_SEQUENCE = 32;

// The key of a whole sequence given as its introducer, the bytes between
// introducer and final byte, and the final byte; none for a sequence that
// is no key of the table (a cursor report, a mouse report, a key spelled
// with a parameter the table does not know).
std::optional<SequenceKey> sequence_key(SequenceIntro intro, std::string_view params,
                                        uint8_t final_byte);

// The same for a sequence as it came, ESC first.
std::optional<SequenceKey> sequence_key(std::string_view sequence);

// Where the sequence at the start of `bytes` (which begins with ESC) ends,
// by the grammar the key translator follows: the length of a whole
// sequence; 1 when the ESC starts none (ESC and any other byte); the bytes
// up to one that breaks it (a control byte, or past MAX_KEY_SEQUENCE),
// which are then no sequence; 0 while it is not whole yet.
size_t key_sequence_length(std::string_view bytes);
