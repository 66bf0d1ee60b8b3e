// The sysop's keys from a spy, as the host's local keyboard: cursor keys
// (with or without a modifier) and Ctrl-PgUp / Ctrl-PgDn in the extended
// form the kind-6 handler takes, everything else as bytes the caller
// could have typed.  Which key a sequence is, term/key_sequences' table
// says, as for the caller's own keys.  A sequence cut between two reads
// is kept for the next; an ESC that ends a read is the Esc key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/local_keys.h"

struct SpyKey {
    // The local keyboard's code (local_key_code), or 0 for bytes only.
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
