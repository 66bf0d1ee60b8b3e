// get_key over arbitrary bytes, each the answer of one poll (0 an empty
// poll, which runs the animation); the run ends when they are used up.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_host.h"
#include "host/plugin_entry.h"
#include "screen/key_input.h"

static const uint8_t* bytes;
static size_t left;
struct Services : fuzz_host::Services {
    static int peek_key() { return left-- == 0 ? (leave_plugin(), 0) : *bytes++; }
};
static bool is_key(uint16_t k) {
    return (k > 0 && k < 0x100) || k == KEY_UP || k == KEY_DOWN || k == KEY_LEFT ||
           k == KEY_RIGHT || k == KEY_HOME || k == KEY_END;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bytes = data, left = size;
    fuzz_host::install<Services>();
    const AnimFrame frames[] = {{"%1,25%@31@*A~x~", 1}, {nullptr, 0}, {"$m$&R2&B", 2}};
    AnimControl control{3, uint8_t(size & 1)};
    KeyPollSettings settings{1, 64, 79, 24, 1};
    uint32_t release = 64;
    AnimState state{};
    reset_key_input_state();
    try {
        for (;;) {
            uint16_t key = get_key(frames, &control, &settings, &release, &state);
            if (!is_key(key)) __builtin_trap();
            cursor_key_handler(int16_t(key << 8));  // 'H' stands for Up, and so on
        }
    } catch (const PluginLeave&) {
    }
    return 0;
}
