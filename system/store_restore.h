// A backup of users.db put back in place of the store: the file checked
// and brought to the current schema in a copy beside the store before
// anything of the store is touched, the store it replaces kept beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "system/system_config.h"

struct RestoredStore {
    uint32_t users = 0;
    std::string kept_as;  // where the store before it went; empty: there was none
};

// `progress` hears of the pages copied.  Throws StoreError naming the
// backup when it is no store (damaged, not SQLite, of a newer schema), and
// then leaves the store as it was.  The caller makes sure that nothing
// uses the store meanwhile.
RestoredStore restore_users_db(const std::string& system_dir, const SystemConfig& config,
                               const std::string& backup,
                               const std::function<void(size_t, size_t)>& progress = {});

// `base`, else `base`.1, .2, ...: the first name that is free.
std::string free_name(const std::string& base);
