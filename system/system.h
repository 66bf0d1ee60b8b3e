// An opened system directory: its configuration, store, log, nodes,
// failure count and connections in the login, as every command and session
// uses them.  The store, the registry, the count and the connections are
// interfaces; this is where their implementations are chosen.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "system/login_connections.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/user_store.h"

struct System {
    std::string dir;
    SystemConfig config;
    ConfigRecord config_record;
    std::vector<LimitsEntry> limits;
    std::unique_ptr<UserStore> store;
    std::unique_ptr<SystemLog> log;
    std::unique_ptr<NodeRegistry> nodes;
    std::unique_ptr<LoginFailures> failures;
    std::unique_ptr<LoginConnections> logins;

    HashCost hash_cost() const { return {config.argon2_memory_kib, config.argon2_ops}; }
    std::string text_dir() const { return system_subdir(dir, config.text); }
};

// How much of the store open_system reads: a whole check, for the sysop's
// commands and the server's start, or none, for a node, which would
// otherwise read the whole store at every call.
enum class StoreCheck { Quick, Skip };

// Loads and checks the configuration and opens the store.  Throws
// ConfigError or StoreError, which name the file or directory at fault.
System open_system(const std::string& dir, StoreCheck check = StoreCheck::Quick);

// Throws StoreError naming the directory when it is missing, not a
// directory, or cannot be written.
void check_system_dir(const std::string& dir);

// The parts one at a time, for a command that needs no more than that.
// `create` makes a new store (and refuses an existing one).
std::unique_ptr<UserStore> open_user_store(const std::string& dir, const SystemConfig& config,
                                           bool create = false);
std::unique_ptr<NodeRegistry> open_node_registry(const std::string& dir,
                                                 const SystemConfig& config);

// Where the store is, as messages and the log name it: users.db's path, or
// "PostgreSQL " and the URI without credentials.
std::string store_location(const std::string& dir, const SystemConfig& config);

// What a command adds to a new system while it is built, before it is
// finished: the names of the entries it makes in the directory (so that a
// failed init's are cleared too) and how it makes them in `building`, the
// directory being built.
struct InitPart {
    std::vector<std::string> entries;
    std::function<void(const std::string& building)> make;
};

// Creates a new system: the directories, pelorand.toml, users.db, the
// display files, the sysop's user with the highest level, and the parts
// given.  All or nothing: a new directory is built beside its place and
// renamed into it; an existing empty one is built in, pelorand.toml last.
// Refuses a directory that holds a system already or holds anything but
// what a failed init left, which is cleared first.
// `board` says what differs from a new board on this machine: keys of
// pelorand.toml ("store.url" for a store in PostgreSQL) and, with `join`, a
// further front end of a board whose store exists already, which is
// refused where the store holds no users, and gets no sysop made.
struct BoardOptions {
    ConfigTexts texts;
    bool join = false;
};
void create_system(const std::string& dir, const std::string& sysop_utf8,
                   std::string_view password_cp437, const std::vector<InitPart>& parts = {},
                   const BoardOptions& board = {});

// Writes `text` as the pelorand.toml of a directory that has none (a board
// whose configuration was lost), whole or not at all; refuses where one
// exists.
void write_config_only(const std::string& dir, const std::string& text);
// Throws what create_system would refuse the directory for, before anything
// is asked or made.
void check_init_target(const std::string& dir, const std::vector<InitPart>& parts = {});

// The display files that init installs, built into the program.
struct ArtFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};
const ArtFile* art_files(size_t* count);
