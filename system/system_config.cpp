/*
 * Finds the system directory, reads pelorand.toml into a SystemConfig, writes the first text of
 * that file, and turns the settings into the fixed-size records the host uses. Reading, checking
 * and writing all walk the table from config_sections(), so a key's type, range, default and
 * meaning are stated in one place. load_config() reads the file and parse_config() starts from the
 * defaults, then lets a Checker overwrite them with each value that passes. The first problem ends
 * the parse with a ConfigError. Text stays UTF-8 in the SystemConfig and becomes code page 437
 * only in fill_config_record() and limits_table(), which run on a filled configuration.
 */
#include "system/system_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "host/cp437.h"
#include "system/board_contents.h"
#include "system/config_keys.h"

ConfigError::ConfigError(std::string file, int line, std::string key, const std::string& problem)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : "") + ": " +
                         (key.empty() ? "" : key + ": ") + problem),
      file_(std::move(file)),
      line_(line),
      key_(std::move(key)) {}

// The first source that is set wins: the option, PELORAND_HOME, XDG_DATA_HOME, then HOME. The
// first two name the directory itself, the others a place it lies under. PELORAND_HOME and
// XDG_DATA_HOME count as unset when empty. Whether the directory exists is not looked at here.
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

// An absolute path stands as it is; any other is taken from the system directory, not from the
// process's working directory.
std::string system_subdir(const std::string& dir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return dir + "/" + path;
}

std::string front_end_name(const SystemConfig& config) {
    if (!config.front_end.empty()) return config.front_end;
    // The array starts as zeros and gethostname() is told of one byte less than it has, so the
    // last byte stays zero and the name is terminated even when it was cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// Looks for pelorand.toml alone, which build_system() puts in place after the store is made, so a
// directory with only a users.db does not count as a system.
bool system_exists(const std::string& dir) {
    struct stat st {};
    return ::stat(config_path(dir).c_str(), &st) == 0;
}

// Gives every key of the plain tables its default, so that parse_config() need only store what the
// file holds.
SystemConfig::SystemConfig() {
    for (const ConfigSection& section : config_sections()) {
        // A row section's keys belong to a row, and there is none yet; Checker::section() sets
        // their defaults as it adds each row.
        if (section.rows) continue;
        for (const ConfigKey& key : section.keys) key.store(*this, key.fallback);
    }
}

namespace {

// The last part of each section's name that sits inside the table `parent`
// ("boards" of "rlogin.boards" inside "rlogin").
std::vector<std::string_view> nested_sections(std::string_view parent) {
    std::vector<std::string_view> names;
    for (const ConfigSection& section : config_sections()) {
        std::string_view name = section.name;
        // The length test comes first, so that name[parent.size()] lies inside the name. The dot
        // keeps a section that merely starts with the same letters, as "rlogins" would for
        // "rlogin", from passing as nested.
        if (name.size() > parent.size() && name.substr(0, parent.size()) == parent &&
            name[parent.size()] == '.') {
            names.push_back(name.substr(parent.size() + 1));
        }
    }
    return names;
}

// A section's node in the file: "rlogin.boards" is "boards" inside the
// table "rlogin".
const toml::node* section_node(const toml::table& root, std::string_view name) {
    // Splits at the first dot only, so the name can reach one table down. A missing parent reads
    // as a missing section, which leaves its rows out without an error.
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return root.get(name);
    const toml::node* parent = root.get(name.substr(0, dot));
    if (parent == nullptr || !parent->is_table()) return nullptr;
    return parent->as_table()->get(name.substr(dot + 1));
}

// Checks parsed nodes against the section table and stores them. It keeps only a reference to the
// file's name, which must outlive it; parse_config() makes one for the length of a single parse.
struct Checker {
    const std::string& file;

    int line_of(const toml::node& node) const { return int(node.source().begin.line); }

    // Being noreturn, it lets the checks below go on without an else, and value() end without a
    // return.
    [[noreturn]] void fail(const toml::node& node, const std::string& key,
                           const std::string& problem) const {
        throw ConfigError(file, line_of(node), key, problem);
    }

    // `nested`: the names of row sections inside this table
    // ([[rlogin.boards]] in [rlogin]), which are not its keys.
    template <typename Names>
    void known_keys(const toml::table& table, const std::string& prefix, const Names& names,
                    const std::vector<std::string_view>& nested = {}) const {
        // `names` can be sections or keys, as only their `name` is used. The error carries the
        // line of the value and the full name, such as "system.nmae".
        for (const auto& [key, value] : table) {
            bool known = false;
            for (const auto& name : names) known = known || name.name == key.str();
            for (std::string_view name : nested) known = known || name == key.str();
            if (!known) fail(value, prefix + std::string(key.str()), "unknown key");
        }
    }

    std::string text(const toml::node& node, const std::string& key, int64_t longest) const {
        auto value = node.value<std::string>();
        if (!node.is_string() || !value) fail(node, key, "must be a string");
        std::string cp;
        char32_t bad = 0;
        if (!utf8_to_cp437(*value, cp, &bad)) {
            fail(node, key, "has a character that code page 437 lacks");
        }
        // Measured after the conversion, where a character is one byte: "é" takes two bytes in
        // UTF-8 but counts as one here.
        if (int64_t(cp.size()) > longest) {
            fail(node, key, "is longer than " + std::to_string(longest) + " characters");
        }
        // The UTF-8 text is returned, not the converted one, which served only for the checks.
        return *value;
    }

    // The value of `node` for `key` (named `where` in errors), checked
    // against its type and range.
    ConfigValue value(const toml::node& node, const ConfigKey& key,
                      const std::string& where) const {
        switch (key.type) {
            case ConfigType::Text:
            case ConfigType::Path: {
                std::string v = text(node, where, key.high);
                if (key.problem) {
                    if (std::string problem = key.problem(v); !problem.empty()) {
                        fail(node, where, problem);
                    }
                }
                return v;
            }
            case ConfigType::Char: {
                std::string v = text(node, where, key.high);
                std::string cp;
                utf8_to_cp437(v, cp);
                // text() has already shown that the conversion succeeds, so its result is not
                // tested again. An empty string fails on the size. Without the cast, characters
                // above 127 would be negative where char is signed, and so be refused as below 32.
                if (cp.size() != 1 || uint8_t(cp[0]) < 32) {
                    fail(node, where, "must be one printable character");
                }
                return v;
            }
            case ConfigType::Number: {
                // The node's type is tested before value() is called because toml++ converts where
                // nothing is lost: 5.0 would otherwise pass as 5. The flag below is tested first
                // for the same reason.
                if (!node.is_integer()) fail(node, where, "must be a whole number");
                int64_t v = *node.value<int64_t>();
                if (v < key.low || v > key.high) {
                    fail(node, where, "must be " + config_key_range(key));
                }
                return v;
            }
            case ConfigType::Flag:
                if (!node.is_boolean()) fail(node, where, "must be true or false");
                return *node.value<bool>();
            case ConfigType::Choice: {
                auto v = node.value<std::string>();
                bool listed = false;
                // The comparison is exact, so case counts. `v` is empty for a node that is not a
                // string, which then matches no choice.
                for (std::string_view c : key.choices) listed = listed || (v && *v == c);
                if (!node.is_string() || !listed) {
                    fail(node, where, "must be " + quoted_choices(key.choices));
                }
                return *v;
            }
        }
        // Reached only by a type that has no case above; a new ConfigType needs one there before a
        // key can use it.
        fail(node, where, "has a type this host does not know");
    }

    // The keys of one table, the unknown ones refused first.
    void keys(const toml::table& table, const toml::node& at, const std::string& prefix,
              const ConfigSection& section, SystemConfig& config,
              const std::vector<std::string_view>& nested = {}) const {
        // Done before the loop, so a misspelt required key is reported as the unknown key it is
        // and not as a missing one.
        known_keys(table, prefix, section.keys, nested);
        for (const ConfigKey& key : section.keys) {
            std::string where = prefix + std::string(key.name);
            const toml::node* node = table.get(key.name);
            // A key left out keeps the default already in `config`. For a required one there is no
            // node to point at, so the error gives the line of the table around it.
            if (node == nullptr) {
                if (key.required) fail(at, where, "is missing");
                continue;
            }
            key.store(config, value(*node, key, where));
            // Keeps the line under the full name, so that a check made after the parse, such as
            // put_text()'s, can still point into the file.
            config.lines.at[where] = line_of(*node);
        }
    }

    void section(const toml::node& node, const ConfigSection& section,
                 SystemConfig& config) const {
        std::string name(section.name);
        if (!section.rows) {
            if (!node.is_table()) fail(node, name, "must be a table ([" + name + "])");
            // The nested names are passed along because [[rlogin.boards]] appears as a key
            // "boards" in the table [rlogin] and would be refused as unknown there.
            keys(*node.as_table(), node, name + ".", section, config, nested_sections(name));
            return;
        }
        std::string problem = "must be [[" + name + "]] rows";
        const toml::array* rows = node.as_array();
        if (rows == nullptr) fail(node, name, problem);
        for (size_t i = 0; i < rows->size(); ++i) {
            const toml::node& row = *rows->get(i);
            if (!row.is_table()) fail(row, name, problem);
            // Must come before the stores: key.store() is given no row number, so it relies on the
            // new row being in place.
            section.new_row(config);
            // A row's keys start from their defaults, as a section's do.
            for (const ConfigKey& key : section.keys) key.store(config, key.fallback);
            // Rows are counted from 1 in names: the second row's keys start with
            // "rlogin.boards[2].".
            keys(*row.as_table(), row, name + "[" + std::to_string(i + 1) + "].", section,
                 config);
        }
    }
};

// A value as the file writes it.
// A comment, broken into lines of at most 76 characters.
void append_comment(std::string& out, const std::string& text) {
    constexpr size_t WIDTH = 76;
    std::string line = "#";
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The size test keeps a lone "#" from being written when the first word is itself too
        // long; such a word stands on an overlong line of its own. The 1 is the space before the
        // word: a line of 70 takes a word of 5, making 76, but not one of 6.
        if (line.size() > 1 && line.size() + 1 + word.size() > WIDTH) {
            out += line + "\n";
            line = "#";
        }
        line += " " + word;
    }
    out += line + "\n";
}

void append_key(std::string& out, const ConfigKey& key, const ConfigValue& value,
                bool with_comment) {
    if (with_comment) {
        std::string range = config_key_range(key);
        append_comment(out, std::string(key.meaning) + (range.empty() ? "" : " (" + range + ")") +
                                ".");
    }
    out += std::string(key.name) + " = " + config_value_text(value) + "\n";
}

}  // namespace

// Sections are checked in the order of config_sections(), not the file's, so with several mistakes
// the one reported need not be the topmost. A section that is absent keeps its defaults, and its
// required keys are not asked for. Syntax errors come out as a ConfigError too, with "(syntax)" in
// place of a key.
SystemConfig parse_config(const std::string& text, const std::string& file) {
    SystemConfig config;
    // Set here because put_text() names this file in errors found after the parse.
    config.file = file;
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        throw ConfigError(file, int(e.source().begin.line), "(syntax)",
                          std::string(e.description()));
    }
    Checker c{file};
    c.known_keys(root, "", config_sections());
    for (const ConfigSection& section : config_sections()) {
        if (const toml::node* node = section_node(root, section.name)) {
            c.section(*node, section, config);
        }
    }
    return config;
}

SystemConfig load_config(const std::string& dir) {
    std::string path = config_path(dir);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            throw ConfigError(path, 0, "", "does not exist; " + missing_config_advice(dir));
        }
        throw ConfigError(path, 0, "", std::strerror(errno));
    }
    // A directory or a device would read as an empty file: every default.
    if (!S_ISREG(st.st_mode)) throw ConfigError(path, 0, "", "is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path, 0, "", "cannot be read: " + std::string(std::strerror(errno)));
    std::stringstream text;
    // For an empty file this sets the stream's fail bit, but str() still gives an empty text,
    // which parses to the defaults.
    text << in.rdbuf();
    return parse_config(text.str(), path);
}

// Writes the file from the same table the parser uses. create_system() parses the result at once,
// so what is written here must pass the Checker.
std::string default_config_text(const std::string& sysop, const ConfigTexts& texts) {
    std::string out =
        "# Pelorand system configuration.  Every key is optional: one left out\n"
        "# takes the value written here.\n";
    for (const ConfigSection& section : config_sections()) {
        out += "\n";
        append_comment(out, std::string(section.meaning) + ".");
        if (!section.rows) {
            out += "[" + std::string(section.name) + "]\n";
            for (const ConfigKey& key : section.keys) {
                std::string name = std::string(section.name) + "." + std::string(key.name);
                auto given = texts.find(name);
                // The sysop's name comes from the argument even if `texts` has that key as well.
                // `texts` is looked up by full name, such as "store.url", and only for the keys of
                // plain tables, not for rows.
                ConfigValue value = name == "system.sysop" ? ConfigValue(sysop)
                                    : given != texts.end() ? ConfigValue(given->second)
                                                           : key.fallback;
                append_key(out, key, value, true);
            }
            continue;
        }
        if (section.init_rows.empty()) {
            // None by default: the row's form, commented out, for the
            // sysop to copy.
            std::string row;
            row += "[[" + std::string(section.name) + "]]\n";
            for (const ConfigKey& key : section.keys) append_key(row, key, key.fallback, true);
            // Puts "# " before every line, so the header becomes "# [[NAME]]" and a key's comment
            // starts with "# # ". The loop relies on `row` ending in a newline, which append_key()
            // sees to; without it, find() would give npos and `at` would wrap round to 0.
            for (size_t at = 0; at < row.size();) {
                size_t end = row.find('\n', at);
                out += "# " + row.substr(at, end - at) + "\n";
                at = end + 1;
            }
            continue;
        }
        // Each init row must hold one value per key, in the order of the section's keys, as both
        // are read with the same index. Only the first row carries the keys' comments.
        for (size_t r = 0; r < section.init_rows.size(); ++r) {
            if (r > 0) out += "\n";
            out += "[[" + std::string(section.name) + "]]\n";
            for (size_t k = 0; k < section.keys.size(); ++k) {
                append_key(out, section.keys[k], section.init_rows[r][k], r == 0);
            }
        }
    }
    return out;
}

namespace {

void put_text(const SystemConfig& config, RecordText field, const std::string& utf8,
              const std::string& key) {
    std::string cp;
    utf8_to_cp437(utf8, cp);
    // The record's field is of fixed size and may be smaller than the key's own limit, so the
    // length is tested again, in code page 437 bytes.
    if (cp.size() > field.capacity()) {
        throw ConfigError(config.file, config.line_of(key), key,
                          "is longer than " + std::to_string(field.capacity()) + " characters");
    }
    field.assign(cp);
}

// The host's directories end in a separator; the absolute path when it
// fits the field, else the path as written.
void put_dir(const SystemConfig& config, const std::string& dir, RecordText field,
             const std::string& path, const std::string& key) {
    // With the system in /srv/bbs, "text" becomes "/srv/bbs/text/", 14 characters. If that exceeds
    // the field, put_text() stores "text" instead, and throws only when this does not fit either.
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
    // Starts from a fresh record, so nothing of an earlier filling stays behind. A throw part of
    // the way leaves it partly filled.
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
    // Only the first byte is used; '*' stands in when the setting converts to nothing.
    record.set_mask_char(mask.empty() ? uint8_t('*') : uint8_t(mask[0]));
    put_text(config, record.location(), config.location, "system.location");
    put_text(config, record.phone(), config.phone, "system.phone");
}

// Gives one entry per row in the order of the configuration. Nothing is sorted or merged: two rows
// with the same level give two entries, and no rows give an empty table.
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

// Read from the macros of the toml++ header, so this is the version the program was built with.
std::string config_library_version() {
    return std::to_string(TOML_LIB_MAJOR) + "." + std::to_string(TOML_LIB_MINOR) + "." +
           std::to_string(TOML_LIB_PATCH);
}
