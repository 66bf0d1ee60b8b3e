// An opened system directory: its configuration, store, log and nodes, as
// every command and session uses them.
#pragma once

#include <memory>
#include <string>

#include "system/node_registry.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/user_store.h"

struct SystemFiles {
    std::string dir;
    SystemConfig config;
    ConfigRecord config_record;
    std::vector<LimitsEntry> limits;
    std::unique_ptr<UserStore> store;
    std::unique_ptr<SystemLog> log;
    std::unique_ptr<NodeRegistry> nodes;

    HashCost hash_cost() const { return {config.argon2_memory_kib, config.argon2_ops}; }
    std::string text_dir() const { return system_subdir(dir, config.text); }
};

// Loads and checks the configuration and opens the store.  Throws
// ConfigError or StoreError.
SystemFiles open_system(const std::string& dir);

// Creates a new system: the directories, pelorand.toml, users.db, the
// display files and the sysop's user with the highest level.  Refuses a
// directory that holds a system already.
void create_system(const std::string& dir, const std::string& sysop_utf8,
                   std::string_view password_cp437);

// The display files that init installs, built into the program.
struct ArtFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};
const ArtFile* art_files(size_t* count);
