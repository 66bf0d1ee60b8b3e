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

inline int peek_key() {
    if (keys_left == 0) leave_plugin();
    --keys_left;
    return *keys++;
}
inline void clear_eol() { fuzz_host::screen.clear_eol(); }
inline void no_op() {}
inline void delay(uint32_t) {}
inline void handler(int, HostKeyHandler) {}
inline void set_cursor(int column0, int row0) { fuzz_host::screen.set_cursor0(column0, row0); }
inline uint8_t read_char() { return fuzz_host::screen.under_cursor().ch; }
inline uint8_t read_attr() { return fuzz_host::screen.under_cursor().attr; }

inline void install(const uint8_t* data, size_t size) {
    static UserRecord pristine;
    static bool kept = false;
    fuzz_host::install();
    if (!kept) {
        kept = true;
        fuzz_host::user.address1().assign("Strandgaten 12");
        fuzz_host::user.handle().assign("Annie");
        pristine = fuzz_host::user;
    }
    fuzz_host::user = pristine;
    HostCallTable& t = host_call_table;
    t.set(HS_PEEK_KEY, &peek_key);
    t.set(HS_CLEAR_EOL, &clear_eol);
    t.set(HS_BEFORE_EXIT, &no_op);
    t.set(HS_DELAY, &delay);
    t.set(HS_INSTALL_HANDLER, &handler);
    t.set(HS_REMOVE_HANDLER, &handler);
    t.set(HS_SCREEN_SET_CURSOR, &set_cursor);
    t.set(HS_SCREEN_READ_CHAR, &read_char);
    t.set(HS_SCREEN_READ_ATTR, &read_attr);
    keys = data;
    keys_left = size;
}

}  // namespace fuzz_key_host
