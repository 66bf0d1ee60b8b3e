/*
 * Creates a new system directory, and opens an existing one as the bundle of configuration, store,
 * log and nodes that sessions work with. Opening begins with the configuration, from which the
 * record, limits, hash cost and node count are taken. Creating ends with it: directories, display
 * files and the sysop's user come first, because the configuration file is what marks a directory
 * as a system. Both go through the same helper for the user store.
 */
#include "system/system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "host/cp437.h"
#include "system/config_keys.h"
#include "system/sqlite_user_store.h"
#include "system/text_words.h"
#include "system/unique_fd.h"
#include "system/user_fields.h"

std::unique_ptr<UserStore> open_user_store(const std::string& dir, const SystemConfig& config,
                                           bool create) {
    HashCost cost{config.argon2_memory_kib, config.argon2_ops};
    return std::make_unique<SqliteUserStore>(users_db_path(dir), cost, create);
}

std::unique_ptr<NodeRegistry> open_node_registry(const std::string& dir,
                                                 const SystemConfig& config) {
    return std::make_unique<FileNodeRegistry>(dir, config.nodes);
}

// A refused configuration throws before the store or the log is touched. If a later step throws,
// the parts already built are released with the local bundle.
SystemFiles open_system(const std::string& dir) {
    SystemFiles system;
    system.dir = dir;
    system.config = load_config(dir);
    fill_config_record(system.config, dir, system.config_record);
    system.limits = limits_table(system.config);
    system.store = open_user_store(dir, system.config);
    system.log = std::make_unique<SystemLog>(log_path(dir));
    system.nodes = open_node_registry(dir, system.config);
    system.failures = std::make_unique<FileLoginFailures>(dir + "/nodes/login-failures",
                                                          system.config.failures_per_minute);
    return system;
}

namespace {

void make_dir(const std::string& path) {
    // Every missing parent as well, like mkdir -p.
    for (size_t at = 1; at <= path.size(); ++at) {
        // Cuts at each slash and at the end: /srv/board gives /srv, then /srv/board. Starting at 1
        // keeps a leading slash from giving an empty part.
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                throw std::runtime_error(part + ": " + std::strerror(errno));
            }
        }
    }
}

void write_new_file(const std::string& path, const void* data, size_t size, mode_t mode) {
    // O_EXCL makes the open fail when the path exists, so a file that appeared since the caller's
    // check is not overwritten.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throw std::runtime_error(path + ": " + std::strerror(errno));
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd.get(), p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only a part: after 4096 of 10000 bytes, p moves on and 5904 remain.
        // Zero counts as failure, or the loop could spin.
        if (n <= 0) throw std::runtime_error(path + ": " + std::strerror(errno));
        p += n;
        size -= size_t(n);
    }
    ::fsync(fd.get());
}

}  // namespace

void create_system(const std::string& dir, const std::string& sysop,
                   std::string_view password) {
    if (system_exists(dir)) {
        throw std::runtime_error(dir + " holds a system already; refusing to overwrite it");
    }
    UserRecord user;
    set_text_field(user.name(), sysop, "name");
    std::string name = trim_blanks(user.name().view());
    // Tested before the first directory is made, so a blank name leaves nothing on disk.
    if (name.empty()) throw std::runtime_error("the sysop needs a name");
    user.name().assign(name);

    make_dir(dir);
    std::string text = default_config_text(sysop);
    // Parsed from memory, since the text directory and hash cost are needed before the file
    // exists.
    SystemConfig config = parse_config(text, config_path(dir));
    // The file init writes holds every directory's default.
    for (const ConfigSection& section : config_sections()) {
        for (const ConfigKey& key : section.keys) {
            if (key.type == ConfigType::Path) {
                make_dir(system_subdir(dir, std::get<std::string>(key.fallback)));
            }
        }
    }
    size_t count = 0;
    const ArtFile* art = art_files(&count);
    for (size_t i = 0; i < count; ++i) {
        std::string path = system_subdir(dir, config.text) + "/" + art[i].name;
        if (::access(path.c_str(), F_OK) != 0) {
            write_new_file(path, art[i].data, art[i].size, 0644);
        }
    }
    // The store before the configuration: a system exists once its
    // configuration does, and by then it has its sysop.
    {
        // The inner scope closes the store before the configuration is written.
        std::unique_ptr<UserStore> store = open_user_store(dir, config, true);
        user.set_level(65535);
        user.set_user_flags(UF_ANSI | UF_CLEAR_SCREEN);
        user.set_screen_width(80);
        user.set_screen_length(25);
        store->add(user, password, std::time(nullptr));
    }
    write_new_file(config_path(dir), text.data(), text.size(), 0644);
    SystemLog(log_path(dir)).write(0, "System created; sysop " + sysop);
}
