#include "system/config_keys.h"

#include <gtest/gtest.h>

#include <map>

#include "system/system_config.h"

namespace {

// A valid value of the key other than its default, as the file writes it.
std::string other_value(const ConfigKey& key) {
    switch (key.type) {
        case ConfigType::Text:
        case ConfigType::Path:
            // A text with a rule of its own (the store's URI, the allowed
            // origins) gets the first of these that its rule takes.
            for (const char* text : {"x", "postgresql://db.example/board", "https://bbs.example.org",
                                     "192.0.2.0/24"}) {
                if (!key.problem || key.problem(text).empty()) return "\"" + std::string(text) + "\"";
            }
            return "\"x\"";
        case ConfigType::Char:
            return std::get<std::string>(key.fallback) == "#" ? "\"+\"" : "\"#\"";
        case ConfigType::Number: {
            int64_t v = std::get<int64_t>(key.fallback) == key.high ? key.low : key.high;
            return std::to_string(v);
        }
        case ConfigType::Flag:
            return std::get<bool>(key.fallback) ? "false" : "true";
        case ConfigType::Choice:
            for (std::string_view c : key.choices) {
                if (c != std::get<std::string>(key.fallback)) return "\"" + std::string(c) + "\"";
            }
    }
    return {};
}

// The key's default as the file writes it.
std::string default_value(const ConfigKey& key) {
    if (const bool* b = std::get_if<bool>(&key.fallback)) return *b ? "true" : "false";
    if (const int64_t* n = std::get_if<int64_t>(&key.fallback)) return std::to_string(*n);
    return "\"" + std::get<std::string>(key.fallback) + "\"";
}

// The section with these lines (one row of a row section).
std::string section_text(const ConfigSection& section, const std::vector<std::string>& lines) {
    std::string name(section.name);
    std::string text = section.rows ? "[[" + name + "]]\n" : "[" + name + "]\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string section_text(const ConfigSection& section, const std::string& line) {
    std::vector<std::string> lines{line};
    for (const ConfigKey& key : section.keys) {
        if (key.required && line.rfind(std::string(key.name) + " =", 0) != 0) {
            lines.push_back(std::string(key.name) + " = " + other_value(key));
        }
    }
    return section_text(section, lines);
}

}  // namespace

// With every key of a section written, putting any one back to its
// default changes the configuration: a key whose value goes nowhere, or
// into a field that a later key fills too, fails here.
TEST(ConfigKeys, EachKeyReachesAFieldOfItsOwn) {
    for (const ConfigSection& section : config_sections()) {
        std::vector<std::string> lines;
        for (const ConfigKey& key : section.keys) {
            lines.push_back(std::string(key.name) + " = " + other_value(key));
        }
        std::string text = section_text(section, lines);
        SystemConfig all = parse_config(text, "p.toml");
        EXPECT_NE(all, SystemConfig{}) << text;
        for (size_t i = 0; i < lines.size(); ++i) {
            const ConfigKey& key = section.keys[i];
            // A required key whose default its own rule refuses (a board's
            // secret) has no default to go back to.
            if (key.required && key.problem &&
                !key.problem(std::get<std::string>(key.fallback)).empty()) {
                continue;
            }
            std::vector<std::string> back = lines;
            back[i] = std::string(key.name) + " = " + default_value(key);
            std::string one_back = section_text(section, back);
            EXPECT_NE(parse_config(one_back, "p.toml"), all)
                << section.name << "." << key.name << " goes nowhere of its own:\n" << one_back;
        }
    }
}

// The file init writes names every key once, holds the defaults, and
// comments each key with its meaning.
TEST(ConfigKeys, InitFileHoldsEveryKeyWithItsDefault) {
    std::string text = default_config_text("Sysop");
    SystemConfig from_file = parse_config(text, "p.toml");
    from_file.file.clear();
    SystemConfig defaults;
    EXPECT_FALSE(from_file.limits.empty());
    from_file.limits.clear();
    EXPECT_EQ(from_file, defaults);
    for (const ConfigSection& section : config_sections()) {
        // Sections may share key names ([telnet] and [ssh] both listen):
        // each key is looked for in its own section.
        std::string header = "\n[" + std::string(section.rows ? "[" : "") +
                             std::string(section.name) + "]";
        // A row section with no rows by default shows its row's form
        // commented out, each key with its default and its meaning.
        std::string mark = section.rows && section.init_rows.empty() ? "# " : "";
        if (!mark.empty()) header = "\n# " + header.substr(1);
        size_t section_at = text.find(header);
        ASSERT_NE(section_at, std::string::npos) << section.name;
        size_t section_end = text.find("\n[", section_at + 1);
        for (const ConfigKey& key : section.keys) {
            // The first row of a row section carries the comments.
            std::string line = "\n" + mark + std::string(key.name) + " = ";
            size_t at = text.find(line, section_at);
            ASSERT_NE(at, std::string::npos) << key.name;
            if (!mark.empty()) {
                EXPECT_EQ(text.compare(at + line.size(), default_value(key).size() + 1,
                                       default_value(key) + "\n"),
                          0)
                    << section.name << "." << key.name << " without its default";
            }
            // The comment lines above the key, joined again.
            std::string comment;
            size_t end = at;
            while (end > 0) {
                size_t start = text.rfind('\n', end - 1);
                start = start == std::string::npos ? 0 : start + 1;
                std::string lead = mark + "# ";
                if (text.compare(start, lead.size(), lead) != 0) break;
                std::string words = text.substr(start + lead.size(), end - start - lead.size());
                comment = comment.empty() ? words : words + " " + comment;
                end = start == 0 ? 0 : start - 1;
            }
            EXPECT_NE(comment.find(std::string(key.meaning)), std::string::npos)
                << key.name << " is not commented with its meaning: " << comment;
            if (!section.rows) {
                size_t again = text.find(line, at + 1);
                EXPECT_TRUE(again == std::string::npos || again > section_end)
                    << section.name << "." << key.name << " twice";
            }
        }
    }
}

// Each number key takes both ends of its range and refuses one past them,
// with the range in the message.
TEST(ConfigKeys, NumbersKeepTheirRange) {
    for (const ConfigSection& section : config_sections()) {
        for (const ConfigKey& key : section.keys) {
            if (key.type != ConfigType::Number) continue;
            std::string name(key.name);
            auto with = [&](int64_t v) {
                return section_text(section, name + " = " + std::to_string(v));
            };
            for (int64_t v : {key.low, key.high}) {
                EXPECT_NO_THROW(parse_config(with(v), "p.toml")) << name << " = " << v;
            }
            std::string range = "from " + std::to_string(key.low) + " to " + std::to_string(key.high);
            for (int64_t v : {key.low - 1, key.high + 1}) {
                try {
                    parse_config(with(v), "p.toml");
                    ADD_FAILURE() << name << " = " << v << " accepted";
                } catch (const ConfigError& e) {
                    EXPECT_NE(std::string(e.what()).find(": must be " + range), std::string::npos)
                        << e.what();
                }
            }
        }
    }
}

TEST(ConfigKeys, RangesAsTheFileAndTheReferenceGiveThem) {
    std::map<std::string, std::string> ranges;
    for (const ConfigSection& section : config_sections()) {
        for (const ConfigKey& key : section.keys) {
            std::string name = std::string(section.name) + "." + std::string(key.name);
            EXPECT_FALSE(key.meaning.empty()) << name;
            EXPECT_EQ(key.meaning.find('\n'), std::string_view::npos) << name;
            EXPECT_TRUE(ranges.emplace(name, config_key_range(key)).second) << name << " twice";
        }
    }
    const std::pair<const char*, const char*> cases[] = {
        {"system.nodes", "from 1 to 999"},
        {"system.sysop", "at most 35 characters"},
        {"system.mask_char", "one printable character"},
        {"system.date_order", "\"month-first\" or \"day-first\""},
        {"telnet.charset", "\"auto\", \"cp437\" or \"utf-8\""},
        {"limits.id", "at most 19 characters"},
        {"paths.text", ""},
        {"login.allow_new_users", ""},
    };
    for (const auto& [name, range] : cases) EXPECT_EQ(ranges[name], range) << name;
}
