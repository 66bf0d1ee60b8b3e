#include "call/call_values.h"

#include <unistd.h>

#include <algorithm>

#include "system/system.h"
#include "system/text_words.h"
#include "system/user_store.h"

CallValues call_values(const CallSource& from, const UserRecord& caller) {
    CallValues v;
    v.config = from.config;
    v.limits = from.limits;
    // The record's accessors are not const; a copy reads as well.
    v.first_name = first_word(UserRecord(caller).name().view());
    if (from.store != nullptr) {
        // Values to show only: a store that cannot be read shows none, and
        // the login or the save that needs it reports the fault.
        try {
            v.previous_user = from.store->last_caller();
            v.num_users = uint16_t(std::min<uint32_t>(from.store->count(), 0xFFFF));
        } catch (const StoreError&) {
            v.previous_user.clear();
            v.num_users = 0;
        }
    }
    char cwd[4096];
    v.start_dir = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : from.dir;
    v.sys_dir = from.dir;
    v.node_number = uint16_t(from.node);
    v.baud = from.baud;
    return v;
}

CallValues call_values(System& system, int node, uint32_t baud, const UserRecord& caller) {
    return call_values({.config = system.config_record,
                        .limits = system.limits,
                        .dir = system.dir,
                        .store = system.store.get(),
                        .node = node,
                        .baud = baud},
                       caller);
}
