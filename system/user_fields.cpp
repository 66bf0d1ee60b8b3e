#include "system/user_fields.h"

#include <charconv>
#include <cstdio>
#include <set>

#include "host/cp437.h"

namespace {

const std::set<std::string_view>& text_keys() {
    static const std::set<std::string_view> keys = {
        "handle",      "country",    "state",     "city",     "address1",
        "address2",    "address3",   "voice_phone", "data_phone", "fax_phone",
        "language"};
    return keys;
}

const RecordField* field_named(std::string_view name) {
    for (const RecordField& field : UserRecord::fields()) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

bool parse_number(std::string_view text, uint64_t& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size();
}

uint64_t number_in(std::string_view key, std::string_view text, uint64_t high,
                   bool hex_allowed) {
    uint64_t v = 0;
    bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if ((hex && !hex_allowed) || !parse_number(text, v) || v > high) {
        throw FieldError(std::string(key) + ": must be a number from 0 to " +
                         std::to_string(high));
    }
    return v;
}

}  // namespace

void set_text_field(RecordText field, std::string_view utf8, std::string_view name) {
    std::string cp;
    char32_t bad = 0;
    if (!utf8_to_cp437(utf8, cp, &bad)) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(bad));
        throw FieldError(std::string(name) + ": the character " + code +
                         " is not in code page 437");
    }
    for (unsigned char c : cp) {
        if (c < 32) {
            throw FieldError(std::string(name) + ": control characters are not allowed");
        }
    }
    if (cp.size() > field.capacity()) {
        throw FieldError(std::string(name) + ": at most " + std::to_string(field.capacity()) +
                         " characters");
    }
    field.assign(cp);
}

void set_user_field(UserRecord& record, std::string_view assignment) {
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) {
        throw FieldError("\"" + std::string(assignment) + "\" is not KEY=VALUE");
    }
    std::string_view key = assignment.substr(0, eq);
    std::string_view value = assignment.substr(eq + 1);
    const RecordField* field = field_named(key);
    if (text_keys().count(key) != 0 && field != nullptr) {
        set_text_field(record.text_at(field->offset, field->size), value, key);
    } else if (key == "level" || key == "screen_width" || key == "screen_length") {
        record.set_u16(field->offset, uint16_t(number_in(key, value, 65535, false)));
    } else if (key == "user_flags") {
        record.set_user_flags(uint32_t(number_in(key, value, 0xFFFFFFFFu, true)));
    } else if (key == "birth_date") {
        uint64_t part[3] = {};
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t comma = value.find(',', start);
            if (i == 2) {
                if (comma != std::string_view::npos) comma = std::string_view::npos - 1;
                else comma = value.size();
            }
            if (comma == std::string_view::npos || comma > value.size() ||
                !parse_number(value.substr(start, comma - start), part[i])) {
                throw FieldError("birth_date: must be day,month,year");
            }
            start = comma + 1;
        }
        if (part[0] < 1 || part[0] > 31 || part[1] < 1 || part[1] > 12) {
            throw FieldError("birth_date: day 1 to 31, month 1 to 12");
        }
        // The record keeps two digits of the year.
        if (part[2] > 99 && (part[2] < 1900 || part[2] > 2099)) {
            throw FieldError("birth_date: the year as 0 to 99 or 1900 to 2099");
        }
        record.set_birth_date(
            {uint8_t(part[0]), uint8_t(part[1]), uint8_t(part[2] % 100)});
    } else {
        throw FieldError("unknown key \"" + std::string(key) + "\"; keys: " + settable_keys());
    }
}

std::string settable_keys() {
    return "handle, country, state, city, address1, address2, address3, voice_phone, "
           "data_phone, fax_phone, language, level, screen_width, screen_length, "
           "birth_date (day,month,year), user_flags (decimal or 0x hex)";
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", b);
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string user_json(const UserRecord& record) {
    std::string out = "{";
    bool first = true;
    for (const RecordField& field : UserRecord::fields()) {
        if (std::string_view(field.name) == "password") continue;
        if (!first) out += ", ";
        first = false;
        out += json_string(field.name) + ": ";
        const uint8_t* p = record.at(field.offset);
        switch (field.type) {
            case FieldType::Text:
                out += json_string(cp437_to_utf8(record.text_view(field.offset, field.size)));
                break;
            case FieldType::U16: out += std::to_string(record.u16(field.offset)); break;
            case FieldType::S16: out += std::to_string(record.s16(field.offset)); break;
            case FieldType::U32:
            case FieldType::Flags32: out += std::to_string(record.u32(field.offset)); break;
            case FieldType::S32: out += std::to_string(record.s32(field.offset)); break;
            case FieldType::Date:
                out += "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                       std::to_string(p[2]) + "]";
                break;
            case FieldType::Time:
                out += "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + "]";
                break;
            case FieldType::Char: out += std::to_string(p[0]); break;
        }
    }
    return out + "}";
}
