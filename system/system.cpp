#include "system/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "host/cp437.h"
#include "system/board_contents.h"
#include "system/address_range.h"
#include "system/config_keys.h"
#include "system/pg_connection.h"
#include "system/pg_login_failures.h"
#include "system/pg_node_registry.h"
#include "system/pg_user_store.h"
#include "system/sqlite_user_store.h"
#include "system/system_modes.h"
#include "system/text_words.h"
#include "base/unique_fd.h"
#include "system/user_fields.h"

namespace {

bool in_postgres(const SystemConfig& config) { return !config.store_url.empty(); }

// A connection of this process's own; each part opened alone gets one.
std::shared_ptr<PgConnection> connect(const std::string& dir, const SystemConfig& config) {
    std::string password_file = config.store_password_file.empty()
                                    ? std::string()
                                    : system_subdir(dir, config.store_password_file);
    return std::make_shared<PgConnection>(config.store_url, password_file);
}

HashCost cost_of(const SystemConfig& config) {
    return {config.argon2_memory_kib, config.argon2_ops};
}

}  // namespace

std::string store_location(const std::string& dir, const SystemConfig& config) {
    return in_postgres(config) ? "PostgreSQL " + postgres_url_for_log(config.store_url)
                               : users_db_path(dir);
}

std::unique_ptr<UserStore> open_user_store(const std::string& dir, const SystemConfig& config,
                                           bool create) {
    if (in_postgres(config)) {
        return std::make_unique<PgUserStore>(connect(dir, config), cost_of(config), create);
    }
    return std::make_unique<SqliteUserStore>(users_db_path(dir), cost_of(config), create);
}

std::unique_ptr<NodeRegistry> open_node_registry(const std::string& dir,
                                                 const SystemConfig& config) {
    if (in_postgres(config)) {
        return std::make_unique<PgNodeRegistry>(connect(dir, config), config.nodes,
                                                front_end_name(config));
    }
    return std::make_unique<FileNodeRegistry>(dir, config.nodes, front_end_name(config));
}

void check_system_dir(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            throw std::runtime_error("the system directory " + dir +
                                     " does not exist; run `pelorand init`");
        }
        throw std::runtime_error("the system directory " + dir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw std::runtime_error("the system directory " + dir + " is not a directory");
    }
    // The store, its journal and the log are written there by every command.
    if (::access(dir.c_str(), W_OK) != 0) {
        throw std::runtime_error("the system directory " + dir + " cannot be written (" +
                         std::strerror(errno) + ")");
    }
}

System open_system(const std::string& dir, StoreCheck check) {
    check_system_dir(dir);
    System system;
    system.dir = dir;
    system.config = load_config(dir);
    fill_config_record(system.config, dir, system.config_record);
    system.limits = limits_table(system.config);
    system.log = std::make_unique<SystemLog>(log_path(dir));
    const SystemConfig& config = system.config;
    // In PostgreSQL one session for the store, the nodes and the count: the
    // node's claim is held by the session its saves go through.
    std::shared_ptr<PgConnection> db = in_postgres(config) ? connect(dir, config) : nullptr;
    system.store = db ? std::make_unique<PgUserStore>(db, cost_of(config))
                      : open_user_store(dir, config);
    if (check == StoreCheck::Quick) system.store->check();
    system.log->open_now();
    if (db) {
        system.nodes = std::make_unique<PgNodeRegistry>(db, config.nodes, front_end_name(config));
        system.failures = std::make_unique<PgLoginFailures>(db, config.failures_per_minute);
    } else {
        system.nodes = open_node_registry(dir, config);
        system.failures = std::make_unique<FileLoginFailures>(dir + "/nodes/login-failures",
                                                              config.failures_per_minute);
    }
    system.failures->set_name_limit(config.failures_per_name_per_hour);
    std::string problem;  // the key's own check refused a bad list already
    std::vector<AddressRange> never_throttled = parse_address_list(config.never_throttle, problem);
    system.failures->set_never_throttled(never_throttled);
    // Connections in the login are this machine's: each front end counts
    // its own.
    system.logins = std::make_unique<FileLoginConnections>(dir + "/nodes/logins",
                                                           config.connections_per_address);
    system.logins->set_never_capped(std::move(never_throttled));
    return system;
}

namespace {

void make_dir(const std::string& path, mode_t mode) {
    // Every missing parent as well, like mkdir -p.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
                throw std::runtime_error(part + ": " + std::strerror(errno));
            }
        }
    }
}

void write_new_file(const std::string& path, const void* data, size_t size, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throw std::runtime_error(path + ": " + std::strerror(errno));
    // The umask may have taken bits the file needs (a log group's read).
    if (::fchmod(fd.get(), mode) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd.get(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        p += n;
        size -= size_t(n);
    }
    if (::fsync(fd.get()) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    if (!fd.close()) throw std::runtime_error(path + ": " + std::strerror(errno));
}

}  // namespace

namespace {

// The directories of [paths] as init writes them: every Path key's default.
std::vector<std::string> default_directories() {
    std::vector<std::string> dirs;
    for (const ConfigSection& section : config_sections()) {
        for (const ConfigKey& key : section.keys) {
            if (key.type == ConfigType::Path) dirs.push_back(std::get<std::string>(key.fallback));
        }
    }
    return dirs;
}

// What init puts into a system directory, pelorand.toml aside: a directory
// that holds nothing else and no pelorand.toml is what a failed init left.
std::vector<std::string> init_entries(const std::vector<InitPart>& parts) {
    std::vector<std::string> names = {"users.db", "users.db-wal", "users.db-shm",
                                      "users.db-journal", "pelorand.log", "nodes",
                                      "pelorand.toml.new", INIT_MARKER};
    for (const InitPart& part : parts) names.insert(names.end(), part.entries.begin(), part.entries.end());
    for (const std::string& sub : default_directories()) {
        if (!sub.empty() && sub.front() != '/') names.push_back(sub.substr(0, sub.find('/')));
    }
    return names;
}

void remove_entries(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::error_code ignored;
        std::filesystem::remove_all(dir + "/" + name, ignored);
    }
}

void sync_dir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Everything of a new system inside `dir`, which exists and is empty;
// pelorand.toml last, written whole under another name and renamed, as
// the mark of a finished system.
void build_system(const std::string& dir, const std::string& sysop, const UserRecord& sysop_record,
                  std::string_view password, const std::string& text,
                  const SystemConfig& config, const std::vector<InitPart>& parts, bool join) {
    // First of all: whatever this init leaves, however it stops, is known
    // for its own, and the next init may clear it.
    std::string marker = dir + "/" + INIT_MARKER;
    write_new_file(marker, "", 0, kPrivateFileMode);
    sync_dir(dir);
    for (const std::string& sub : default_directories()) make_dir(system_subdir(dir, sub), kPrivateDirMode);
    size_t count = 0;
    const ArtFile* art = art_files(&count);
    for (size_t i = 0; i < count; ++i) {
        std::string path = system_subdir(dir, config.text) + "/" + art[i].name;
        if (::access(path.c_str(), F_OK) != 0) {
            write_new_file(path, art[i].data, art[i].size, kPrivateFileMode);
        }
    }
    // The parts before the store: a store in PostgreSQL outlives a failed
    // init, and should hold nothing of one that failed after it.
    for (const InitPart& part : parts) part.make(dir);
    if (join) {
        std::unique_ptr<UserStore> store = open_user_store(dir, config);
        if (store->count() == 0) {
            throw StoreError(store_location(dir, config) + " holds no board (no users); "
                             "`pelorand init --store URL` makes one");
        }
    } else {
        std::unique_ptr<UserStore> store = open_user_store(dir, config, true);
        UserRecord user = sysop_record;
        user.set_level(65535);
        user.set_user_flags(UF_ANSI | UF_CLEAR_SCREEN);
        user.set_screen_width(80);
        user.set_screen_length(25);
        store->add(user, password, std::time(nullptr));
        store->dummy_hash();
    }
    SystemLog(log_path(dir)).write(0, join ? "Front end " + front_end_name(config) +
                                                 " joined the board in " +
                                                 store_location(dir, config)
                                           : "System created; sysop " + sysop);
    // Whatever the umask and whatever the parts made: the board's alone.
    make_system_private(dir);
    std::string staged = config_path(dir) + ".new";
    write_new_file(staged, text.data(), text.size(), kPrivateFileMode);
    if (::rename(staged.c_str(), config_path(dir).c_str()) != 0) {
        throw std::runtime_error(config_path(dir) + ": " + std::strerror(errno));
    }
    sync_dir(dir);
    // Last: from here on the directory is a board, which no init clears.
    if (::unlink(marker.c_str()) != 0) throw std::runtime_error(marker + ": " + std::strerror(errno));
    sync_dir(dir);
}

enum class InitTarget { New, Empty, FailedInit };

InitTarget init_target(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return InitTarget::New;
        throw std::runtime_error(dir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(dir + " is not a directory");
    if (std::filesystem::is_empty(dir)) return InitTarget::Empty;
    // Only init's own marker says that what is there is a failed init's:
    // a store without pelorand.toml is a board that lost its configuration.
    if (::access((dir + "/" + INIT_MARKER).c_str(), F_OK) == 0) return InitTarget::FailedInit;
    throw std::runtime_error(init_refusal(dir));
}

}  // namespace

void check_init_target(const std::string& dir, const std::vector<InitPart>&) { init_target(dir); }

void create_system(const std::string& dir, const std::string& sysop,
                   std::string_view password, const std::vector<InitPart>& parts,
                   const BoardOptions& board) {
    UserRecord user;
    set_text_field(user.name(), sysop, "name");
    std::string name = trim_blanks(user.name().view());
    if (name.empty()) throw std::runtime_error("the sysop needs a name");
    user.name().assign(name);

    std::string text = default_config_text(sysop, board.texts);
    SystemConfig config = parse_config(text, config_path(dir));
    std::vector<std::string> entries = init_entries(parts);
    auto failed = [&dir](const std::exception& e) {
        return std::runtime_error("cannot create the system in " + dir + ": " + e.what() +
                                  "; nothing of it was kept");
    };

    InitTarget target_kind = init_target(dir);
    if (target_kind != InitTarget::New) {
        // An existing directory (a service's state directory) is built in
        // where it is: it may be a mount point or owned by another user.
        if (target_kind == InitTarget::FailedInit) remove_entries(dir, entries);
        try {
            build_system(dir, sysop, user, password, text, config, parts, board.join);
        } catch (const std::exception& e) {
            remove_entries(dir, entries);
            throw failed(e);
        }
        return;
    }

    // A new directory: built beside its place under a temporary name and
    // renamed into it, so that it exists whole or not at all.
    std::filesystem::path target = std::filesystem::absolute(dir).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    std::string parent = target.parent_path().string();
    make_dir(parent, 0755);  // not the board's: as mkdir -p makes it
    std::string staging = parent + "/." + target.filename().string() + ".init-XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr) {
        throw failed(std::runtime_error(parent + ": " + std::strerror(errno)));
    }
    try {
        ::chmod(staging.c_str(), kPrivateDirMode);
        build_system(staging, sysop, user, password, text, config, parts, board.join);
        if (::rename(staging.c_str(), target.c_str()) != 0) {
            throw std::runtime_error(dir + ": " + std::strerror(errno));
        }
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        // Named as the sysop knows it, not by its temporary name.
        std::string why = e.what();
        for (size_t at = why.find(staging); at != std::string::npos; at = why.find(staging)) {
            why.replace(at, staging.size(), target.string());
        }
        throw failed(std::runtime_error(why));
    }
    sync_dir(parent);
}

void write_config_only(const std::string& dir, const std::string& text) {
    check_system_dir(dir);
    std::string path = config_path(dir);
    if (::access(path.c_str(), F_OK) == 0) {
        throw std::runtime_error(path + " exists already; init --config-only never overwrites it");
    }
    parse_config(text, path);
    std::string staged = path + ".new";
    ::unlink(staged.c_str());  // a half-written one of an earlier try
    write_new_file(staged, text.data(), text.size(), kPrivateFileMode);
    // Not over one that appeared meanwhile: link fails where rename would
    // replace.
    if (::link(staged.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(staged.c_str());
        throw std::runtime_error(path + ": " + std::strerror(error));
    }
    ::unlink(staged.c_str());
    sync_dir(dir);
}
