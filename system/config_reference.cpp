/*
 * Turns the key table into one Markdown page held in a single string. A fixed introduction comes
 * first; then each section, in the order of config_sections(), adds a heading, its meaning and a
 * table with one line per key. A row section that has init rows also gets them as a TOML example.
 * Ranges and values are worded by config_key_range and config_value_text, so a change there
 * changes this page too.
 */
#include "system/config_reference.h"

#include "system/config_keys.h"

namespace {

const char* type_name(ConfigType type) {
    switch (type) {
        case ConfigType::Text: return "text";
        case ConfigType::Path: return "directory";
        case ConfigType::Char: return "character";
        case ConfigType::Number: return "number";
        case ConfigType::Flag: return "true or false";
        case ConfigType::Choice: return "one of";
    }
    return "";
}

// A table cell: a "|" would end it.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The bar is escaped, not dropped: "a|b" becomes "a\|b", which a Markdown table shows as a
        // plain bar.
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

void append_row_of_keys(std::string& out, const ConfigKey& key) {
    std::string range = config_key_range(key);
    // A Path has an empty range and shows just "required"; "from 1 to 999" becomes "from 1 to 999;
    // required".
    if (key.required) range += range.empty() ? "required" : "; required";
    // A row without a required key is refused, so its fallback is never taken and is not shown.
    std::string fallback =
        key.required ? "none" : "`" + cell(config_value_text(key.fallback)) + "`";
    out += "| `" + std::string(key.name) + "` | " + type_name(key.type) + " | " + cell(range) +
           " | " + fallback + " | " + cell(key.meaning) + " |\n";
}

}  // namespace

std::string config_reference_markdown() {
    std::string out =
        "# pelorand.toml: every key\n"
        "\n"
        "<!-- Made by the build from the configuration's key table\n"
        "     (system/config_keys.cpp); a test fails while this file differs. -->\n"
        "\n"
        "The configuration of a system is `pelorand.toml` in its system directory.\n"
        "`pelorand init` writes it with every key and its default, each with a comment.\n"
        "Every key is optional: one left out takes its default. A value of the wrong\n"
        "type or out of its range, and a key this version does not know, are refused\n"
        "with the file, the line and the key, by every command and by the server.\n"
        "Texts are UTF-8 and must be characters of code page 437; a text's length is\n"
        "counted in those characters.  \"This directory\" below is the system directory.\n";
    for (const ConfigSection& section : config_sections()) {
        std::string title = section.rows ? "[[" + std::string(section.name) + "]]"
                                         : "[" + std::string(section.name) + "]";
        // The full stop is added here because the table keeps every meaning without one.
        out += "\n## " + title + "\n\n" + std::string(section.meaning) + ".";
        if (section.rows) {
            out += " Any number of rows, each a `" + title + "` table; none when left out.";
        }
        out += "\n\n| key | type | range | default | meaning |\n|---|---|---|---|---|\n";
        for (const ConfigKey& key : section.keys) append_row_of_keys(out, key);
        if (section.rows && !section.init_rows.empty()) {
            out += "\nThe rows that `pelorand init` writes:\n\n```toml\n";
            for (size_t r = 0; r < section.init_rows.size(); ++r) {
                if (r > 0) out += "\n";
                out += title + "\n";
                // Values are paired with keys by position alone, so a key added to a row section
                // needs a value at the same place in every init row.
                for (size_t k = 0; k < section.keys.size(); ++k) {
                    out += std::string(section.keys[k].name) + " = " +
                           config_value_text(section.init_rows[r][k]) + "\n";
                }
            }
            out += "```\n";
        }
    }
    return out;
}
