// The local keyboard's extended keys: the two-byte codes (scan code in the
// high byte, 0 in the low one) that a key without a character of its own
// gives the kind-6 handler (HostKeyHandler).  The sysop's keyboard reaches
// the host in this form whatever it really is (a spy's terminal), and the
// screen library names its cursor keys after these, so there is one list.
#pragma once

#include <cstdint>

namespace local_key_code {
inline constexpr uint16_t UP = 0x4800;
inline constexpr uint16_t DOWN = 0x5000;
inline constexpr uint16_t RIGHT = 0x4D00;
inline constexpr uint16_t LEFT = 0x4B00;
inline constexpr uint16_t HOME = 0x4700;
inline constexpr uint16_t END = 0x4F00;
inline constexpr uint16_t PGUP = 0x4900;
inline constexpr uint16_t PGDN = 0x5100;
inline constexpr uint16_t CTRL_PGUP = 0x8400;
inline constexpr uint16_t CTRL_PGDN = 0x7600;
}  // namespace local_key_code
