#include "system/system_config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "host/cp437.h"

ConfigError::ConfigError(std::string file, int line, std::string key, const std::string& problem)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + key + ": " + problem),
      file_(std::move(file)),
      line_(line),
      key_(std::move(key)) {}

std::string resolve_system_dir(const std::string& option) {
    if (!option.empty()) return option;
    if (const char* home = std::getenv("PELORAND_HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
        return std::string(data) + "/pelorand";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/share/pelorand";
}

std::string config_path(const std::string& dir) { return dir + "/pelorand.toml"; }
std::string users_db_path(const std::string& dir) { return dir + "/users.db"; }
std::string log_path(const std::string& dir) { return dir + "/pelorand.log"; }

std::string system_subdir(const std::string& dir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return dir + "/" + path;
}

bool system_exists(const std::string& dir) {
    struct stat st {};
    return ::stat(config_path(dir).c_str(), &st) == 0;
}

namespace {

struct Checker {
    const std::string& file;

    int line_of(const toml::node& node) const { return int(node.source().begin.line); }

    [[noreturn]] void fail(const toml::node& node, const std::string& key,
                           const std::string& problem) const {
        throw ConfigError(file, line_of(node), key, problem);
    }

    void known_keys(const toml::table& table, const std::string& prefix,
                    std::initializer_list<const char*> keys) const {
        std::set<std::string_view> known(keys.begin(), keys.end());
        for (const auto& [key, value] : table) {
            if (known.count(key.str()) == 0) {
                fail(value, prefix + std::string(key.str()), "unknown key");
            }
        }
    }

    void text(const toml::table& table, const std::string& prefix, const char* key,
              std::string& out, size_t max_length = 4096) const {
        const toml::node* node = table.get(key);
        if (node == nullptr) return;
        auto value = node->value<std::string>();
        if (!node->is_string() || !value) fail(*node, prefix + key, "must be a string");
        std::string cp;
        char32_t bad = 0;
        if (!utf8_to_cp437(*value, cp, &bad)) {
            fail(*node, prefix + key, "has a character that code page 437 lacks");
        }
        if (cp.size() > max_length) {
            fail(*node, prefix + key,
                 "is longer than " + std::to_string(max_length) + " characters");
        }
        out = *value;
    }

    template <typename T>
    void number(const toml::table& table, const std::string& prefix, const char* key, T& out,
                int64_t low, int64_t high) const {
        const toml::node* node = table.get(key);
        if (node == nullptr) return;
        if (!node->is_integer()) fail(*node, prefix + key, "must be a whole number");
        int64_t v = *node->value<int64_t>();
        if (v < low || v > high) {
            fail(*node, prefix + key,
                 "must be from " + std::to_string(low) + " to " + std::to_string(high));
        }
        out = T(v);
    }

    void flag(const toml::table& table, const std::string& prefix, const char* key,
              bool& out) const {
        const toml::node* node = table.get(key);
        if (node == nullptr) return;
        if (!node->is_boolean()) fail(*node, prefix + key, "must be true or false");
        out = *node->value<bool>();
    }

    const toml::table* section(const toml::table& root, const char* key) const {
        const toml::node* node = root.get(key);
        if (node == nullptr) return nullptr;
        if (!node->is_table()) fail(*node, key, "must be a table ([" + std::string(key) + "])");
        return node->as_table();
    }
};

}  // namespace

SystemConfig parse_config(const std::string& text, const std::string& file) {
    SystemConfig config;
    config.file = file;
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        throw ConfigError(file, int(e.source().begin.line), "(syntax)",
                          std::string(e.description()));
    }
    Checker c{file};
    c.known_keys(root, "", {"system", "paths", "limits", "login", "security", "telnet"});

    if (const toml::table* t = c.section(root, "system")) {
        const std::string p = "system.";
        c.known_keys(*t, p,
                     {"name", "location", "phone", "sysop", "date_order", "mask_char",
                      "new_user_level", "inactivity_seconds", "max_sysop_pages", "nodes"});
        c.text(*t, p, "name", config.name, ConfigRecord::MASK_CHAR - ConfigRecord::SYSTEM_NAME - 1);
        c.text(*t, p, "location", config.location, ConfigRecord::PHONE - ConfigRecord::LOCATION - 1);
        c.text(*t, p, "phone", config.phone, ConfigRecord::SIZE - ConfigRecord::PHONE - 1);
        c.text(*t, p, "sysop", config.sysop, ConfigRecord::TEXT_DIR - ConfigRecord::SYSOP_NAME - 1);
        if (const toml::node* n = t->get("date_order")) {
            auto v = n->value<std::string>();
            if (!n->is_string() || (*v != "month-first" && *v != "day-first")) {
                c.fail(*n, p + "date_order", "must be \"month-first\" or \"day-first\"");
            }
            config.day_first = *v == "day-first";
        }
        if (const toml::node* n = t->get("mask_char")) {
            std::string v;
            c.text(*t, p, "mask_char", v);
            std::string cp;
            utf8_to_cp437(v, cp);
            if (cp.size() != 1 || uint8_t(cp[0]) < 32) {
                c.fail(*n, p + "mask_char", "must be one printable character");
            }
            config.mask_char = v;
        }
        c.number(*t, p, "new_user_level", config.new_user_level, 0, 65535);
        c.number(*t, p, "inactivity_seconds", config.inactivity_seconds, 0, 32767);
        c.number(*t, p, "max_sysop_pages", config.max_sysop_pages, 0, 32767);
        c.number(*t, p, "nodes", config.nodes, 1, 999);
    }
    if (const toml::table* t = c.section(root, "paths")) {
        const std::string p = "paths.";
        c.known_keys(*t, p,
                     {"text", "menus", "messages", "uploads", "private_uploads", "nodelist",
                      "plugins"});
        c.text(*t, p, "text", config.text);
        c.text(*t, p, "menus", config.menus);
        c.text(*t, p, "messages", config.messages);
        c.text(*t, p, "uploads", config.uploads);
        c.text(*t, p, "private_uploads", config.private_uploads);
        c.text(*t, p, "nodelist", config.nodelist);
        c.text(*t, p, "plugins", config.plugins);
    }
    if (const toml::node* n = root.get("limits")) {
        const toml::array* rows = n->as_array();
        if (rows == nullptr) c.fail(*n, "limits", "must be [[limits]] rows");
        for (size_t i = 0; i < rows->size(); ++i) {
            const toml::node& row = *rows->get(i);
            std::string p = "limits[" + std::to_string(i + 1) + "].";
            if (!row.is_table()) c.fail(row, "limits", "must be [[limits]] rows");
            const toml::table& t = *row.as_table();
            c.known_keys(t, p, {"level", "time_limit", "download_limit", "id"});
            LimitsRow entry;
            if (t.get("level") == nullptr) c.fail(row, p + "level", "is missing");
            c.number(t, p, "level", entry.level, 0, 65535);
            c.number(t, p, "time_limit", entry.time_limit, 0, 32767);
            c.number(t, p, "download_limit", entry.download_limit, 0, 32767);
            c.text(t, p, "id", entry.id, LimitsEntry::SIZE - LimitsEntry::ID - 1);
            config.limits.push_back(entry);
        }
    }
    if (const toml::table* t = c.section(root, "login")) {
        const std::string p = "login.";
        c.known_keys(*t, p, {"allow_new_users", "grace_seconds", "failures_per_minute"});
        c.flag(*t, p, "allow_new_users", config.allow_new_users);
        c.number(*t, p, "grace_seconds", config.grace_seconds, 1, 3600);
        c.number(*t, p, "failures_per_minute", config.failures_per_minute, 1, 10000);
    }
    if (const toml::table* t = c.section(root, "security")) {
        const std::string p = "security.";
        c.known_keys(*t, p, {"argon2_memory_kib", "argon2_ops"});
        // libsodium's floor is 8 KiB and 1 pass; the ceilings keep a login
        // from taking the machine down.
        c.number(*t, p, "argon2_memory_kib", config.argon2_memory_kib, 8, 1048576);
        c.number(*t, p, "argon2_ops", config.argon2_ops, 1, 20);
    }
    if (const toml::table* t = c.section(root, "telnet")) {
        const std::string p = "telnet.";
        c.known_keys(*t, p, {"listen", "charset", "baud"});
        c.text(*t, p, "listen", config.listen);
        if (const toml::node* n = t->get("charset")) {
            auto v = n->value<std::string>();
            if (!n->is_string() || (*v != "auto" && *v != "cp437" && *v != "utf-8")) {
                c.fail(*n, p + "charset", "must be \"auto\", \"cp437\" or \"utf-8\"");
            }
            config.charset = *v;
        }
        c.number(*t, p, "baud", config.baud, 0, 0xFFFFFFFFll);
    }
    return config;
}

SystemConfig load_config(const std::string& dir) {
    std::string path = config_path(dir);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path, 0, "(file)", "cannot be read; run `pelorand init` first");
    std::stringstream text;
    text << in.rdbuf();
    return parse_config(text.str(), path);
}

std::string default_config_text(const std::string& sysop) {
    // toml++ quotes the sysop's name for us, whatever it holds.
    std::ostringstream quoted;
    quoted << toml::value<std::string>(sysop);
    return "# Pelorand system configuration.  Every key is optional.\n"
           "\n"
           "[system]\n"
           "name = \"Pelorand BBS\"\n"
           "location = \"Somewhere\"\n"
           "phone = \"\"\n"
           "sysop = " +
           quoted.str() +
           "\n"
           "date_order = \"month-first\"   # or \"day-first\"\n"
           "mask_char = \"*\"\n"
           "new_user_level = 10\n"
           "inactivity_seconds = 300\n"
           "max_sysop_pages = 3\n"
           "nodes = 8\n"
           "\n"
           "[paths]                 # relative to this directory\n"
           "text = \"text\"\n"
           "menus = \"menus\"\n"
           "messages = \"messages\"\n"
           "uploads = \"uploads\"\n"
           "private_uploads = \"private\"\n"
           "nodelist = \"nodelist\"\n"
           "plugins = \"plugins\"\n"
           "\n"
           "# One row per security level, highest first: a caller gets the first\n"
           "# row whose level is not above his own.  time_limit is minutes per day.\n"
           "[[limits]]\n"
           "level = 65535\n"
           "time_limit = 1440\n"
           "download_limit = 32767\n"
           "id = \"Sysop\"\n"
           "\n"
           "[[limits]]\n"
           "level = 10\n"
           "time_limit = 60\n"
           "download_limit = 1024\n"
           "id = \"New user\"\n"
           "\n"
           "[login]\n"
           "allow_new_users = false\n"
           "grace_seconds = 120\n"
           "failures_per_minute = 10   # per peer address\n"
           "\n"
           "[security]\n"
           "argon2_memory_kib = 32768\n"
           "argon2_ops = 3\n"
           "\n"
           "[telnet]\n"
           "listen = \"127.0.0.1:2323\"\n"
           "charset = \"auto\"          # \"auto\", \"cp437\" or \"utf-8\"\n"
           "baud = 38400\n";
}

namespace {

void put_text(const SystemConfig& config, RecordText field, const std::string& utf8,
              const std::string& key) {
    std::string cp;
    utf8_to_cp437(utf8, cp);
    if (cp.size() > field.capacity()) {
        throw ConfigError(config.file, 0, key,
                          "is longer than " + std::to_string(field.capacity()) + " characters");
    }
    field.assign(cp);
}

// The host's directories end in a separator; the absolute path when it
// fits the field, else the path as written.
void put_dir(const SystemConfig& config, const std::string& dir, RecordText field,
             const std::string& path, const std::string& key) {
    std::string full = system_subdir(dir, path) + "/";
    std::string cp;
    utf8_to_cp437(full, cp);
    if (cp.size() <= field.capacity()) {
        field.assign(cp);
        return;
    }
    put_text(config, field, path, key);
}

}  // namespace

void fill_config_record(const SystemConfig& config, const std::string& dir,
                        ConfigRecord& record) {
    record = ConfigRecord{};
    put_text(config, record.sysop_name(), config.sysop, "system.sysop");
    put_dir(config, dir, record.text_dir(), config.text, "paths.text");
    put_dir(config, dir, record.menu_dir(), config.menus, "paths.menus");
    put_dir(config, dir, record.msg_dir(), config.messages, "paths.messages");
    put_dir(config, dir, record.upload_dir(), config.uploads, "paths.uploads");
    record.set_new_user_level(config.new_user_level);
    record.set_inactivity_time(config.inactivity_seconds);
    record.set_max_sysop_pages(config.max_sysop_pages);
    record.set_date_order(config.day_first ? 1 : 0);
    record.set_num_nodes(config.nodes);
    put_dir(config, dir, record.nodelist_dir(), config.nodelist, "paths.nodelist");
    put_dir(config, dir, record.private_upload_dir(), config.private_uploads,
            "paths.private_uploads");
    put_dir(config, dir, record.plugin_dir(), config.plugins, "paths.plugins");
    put_text(config, record.system_name(), config.name, "system.name");
    std::string mask;
    utf8_to_cp437(config.mask_char, mask);
    record.set_mask_char(mask.empty() ? uint8_t('*') : uint8_t(mask[0]));
    put_text(config, record.location(), config.location, "system.location");
    put_text(config, record.phone(), config.phone, "system.phone");
}

std::vector<LimitsEntry> limits_table(const SystemConfig& config) {
    std::vector<LimitsEntry> table;
    for (const LimitsRow& row : config.limits) {
        LimitsEntry entry;
        entry.set_level(row.level);
        entry.set_time_limit(row.time_limit);
        entry.set_download_limit(row.download_limit);
        std::string cp;
        utf8_to_cp437(row.id, cp);
        entry.id().assign(cp);
        table.push_back(entry);
    }
    return table;
}
