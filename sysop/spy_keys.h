// The sysop's keys from a spy, as the host's local keyboard: cursor keys
// and Ctrl-PgUp / Ctrl-PgDn in the extended form the kind-6 handler
// takes, everything else as bytes the caller could have typed.  A
// sequence cut between two reads is kept for the next; an ESC that ends a
// read is the Esc key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The extended codes of the host's local keyboard.
namespace local_key_code {
inline constexpr uint16_t UP = 0x4800;
inline constexpr uint16_t DOWN = 0x5000;
inline constexpr uint16_t RIGHT = 0x4D00;
inline constexpr uint16_t LEFT = 0x4B00;
inline constexpr uint16_t HOME = 0x4700;
inline constexpr uint16_t END = 0x4F00;
inline constexpr uint16_t CTRL_PGUP = 0x8400;
inline constexpr uint16_t CTRL_PGDN = 0x7600;
}  // namespace local_key_code

struct SpyKey {
    // The local keyboard's code, or 0 for bytes only.
    uint16_t code = 0;
    // What goes into the caller's input when no handler takes the key;
    // empty for keys never typed (Ctrl-PgUp, Ctrl-PgDn).
    std::string typed;
};

class SpyKeys {
public:
    // The keys in `bytes` that are whole, in order.
    std::vector<SpyKey> feed(std::string_view bytes);

private:
    std::string pending_;
};
