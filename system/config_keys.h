// The keys of pelorand.toml, each written once: its section, name, type,
// range, default and meaning.  Parsing, checking, the unknown-key error
// and the file that init writes all come from this table, so that a new
// key or section is one entry here (and its field in SystemConfig).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct SystemConfig;

enum class ConfigType : uint8_t {
    Text,    // a string of code page 437 characters, at most `high` of them
    Path,    // a directory, relative to the system directory unless absolute
    Char,    // one printable code page 437 character
    Number,  // a whole number from `low` to `high`
    Flag,    // true or false
    Choice,  // one of `choices`
};

// A key's value: a Flag's bool, a Number's int64_t, every other type's
// text (UTF-8).
using ConfigValue = std::variant<bool, int64_t, std::string>;

// Puts a checked value into the configuration; a key of a row section
// puts it into the section's last row.
using ConfigStore = std::function<void(SystemConfig&, const ConfigValue&)>;

struct ConfigKey {
    std::string_view name;
    ConfigType type;
    std::string_view meaning;  // one line, without a full stop
    ConfigValue fallback;      // taken when the key is left out
    int64_t low = 0;           // Number: the range; Text, Path, Char: high is the longest
    int64_t high = 0;
    std::vector<std::string_view> choices;  // Choice
    bool required = false;                  // a row without it is refused
    ConfigStore store;
    // A Text's own rule beyond its length: what is wrong with a value, or
    // nothing.
    std::function<std::string(const std::string&)> problem;
};

struct ConfigSection {
    std::string_view name;
    std::string_view meaning;  // one line, without a full stop
    std::vector<ConfigKey> keys;
    // A row section ([[name]]) has any number of rows of its keys, in the
    // order written, and none when it is left out; `new_row` starts one.
    bool rows = false;
    std::function<void(SystemConfig&)> new_row;
    // A row section's rows in the file that init writes, values in the
    // order of `keys`.
    std::vector<std::vector<ConfigValue>> init_rows;
};

// Every section, in the order of the file; keys in the order of their
// section.
const std::vector<ConfigSection>& config_sections();

// What a key's value may be, for the file's comments and the reference:
// "from 1 to 999", "\"auto\", \"cp437\" or \"utf-8\"", "at most 35
// characters", "one printable character"; empty for a Path and a Flag,
// whose type says it all.
std::string config_key_range(const ConfigKey& key);

// A value as TOML writes it: true, 42, "text" (a basic string, escaped).
std::string config_value_text(const ConfigValue& value);

// A Choice's words as its error and comment give them: "\"a\", \"b\" or
// \"c\"".
std::string quoted_choices(const std::vector<std::string_view>& choices);
