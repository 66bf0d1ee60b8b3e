// The fuzz host with a keyboard: the input's bytes are the keys, a 0 byte an
// empty poll, and the run ends through leave_plugin when they are used up.
// The profile is put back for every input, so a run depends on it alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_host.h"
#include "host/plugin_entry.h"

namespace fuzz_key_host {

inline const uint8_t* keys = nullptr;
inline size_t keys_left = 0;

struct Services : fuzz_host::Services {
    static int peek_key() {
        if (keys_left == 0) leave_plugin();
        --keys_left;
        return *keys++;
    }
    static void before_exit() {}
    static void delay(uint32_t) {}
    static void install_handler(int, HostKeyHandler) {}
    static void remove_handler(int, HostKeyHandler) {}
};

inline void install(const uint8_t* data, size_t size) {
    static UserRecord pristine;
    static bool kept = false;
    fuzz_host::install<Services>();
    if (!kept) {
        kept = true;
        fuzz_host::user.address1().assign("Strandgaten 12");
        fuzz_host::user.handle().assign("Annie");
        pristine = fuzz_host::user;
    }
    fuzz_host::user = pristine;
    keys = data;
    keys_left = size;
}

}  // namespace fuzz_key_host
