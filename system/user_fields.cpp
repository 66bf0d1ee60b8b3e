/*
 * Turns KEY=VALUE settings into changes of a UserRecord, and a UserRecord into JSON or readable
 * dates. set_user_field() splits the assignment, tries the yes/no switches, then picks a parser by
 * key: set_text_field(), number_in() or parse_date(). Each parser checks its value before the
 * record is written, so a FieldError leaves the record as it was. user_json() walks
 * UserRecord::fields() and reads each value by its type.
 */
#include "system/user_fields.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "host/cp437.h"
#include "system/text_words.h"

namespace {

// "name" is handled apart, as it is trimmed and may not be empty. A new key here also needs a
// field of that name in UserRecord::fields() and a mention in settable_keys().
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

// Reads all of the text or fails: no sign or blank is taken, and the end test refuses leftovers
// such as the x of "12x". "0x1F" gives 31; a bare "0x" is too short for the prefix and fails as
// decimal.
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
    // The prefix is looked for here as well, since parse_number() takes hex for any key. For
    // level, "0x10" and "65536" are refused with the same message.
    bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if ((hex && !hex_allowed) || !parse_number(text, v) || v > high) {
        throw FieldError(std::string(key) + ": must be a number from 0 to " +
                         std::to_string(high));
    }
    return v;
}

}  // namespace

// Converts first and measures after, so the limit counts code page 437 bytes: a u umlaut is two
// bytes in UTF-8 but one in the field. The field is assigned only once every test has passed.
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

namespace {

constexpr UserSwitch SWITCHES[] = {
    {"ansi", UF_ANSI, false},
    {"pause", UF_MORE_PROMPT, false},
    {"clear_screen", UF_CLEAR_SCREEN, false},
    {"hotkeys", UF_HOT_KEYS, false},
    {"ibm_graphics", UF_NO_IBM, true},
    {"fs_editor", UF_FS_EDITOR, false},
    {"hidden", UF_HIDDEN, false},
    {"avatar", UF_AVATAR, false},
    {"avatar_plus", UF_AVATAR_PLUS, false},
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12; parse_date() tests that first.
int days_in(int month, int year) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// A birth year later than this year moves back a century: with now in 2026, 27 gives 1927. Only
// the year is compared, in local time.
int full_year(uint8_t two_digits, std::string_view field, std::time_t now) {
    if (field != "birth_date") return 2000 + two_digits;
    std::tm tm{};
    localtime_r(&now, &tm);
    int this_year = 1900 + tm.tm_year;
    int year = this_year / 100 * 100 + two_digits;
    return year > this_year ? year - 100 : year;
}

// YYYY-MM-DD, or day,month,year as the earlier form had it (a year of two
// digits or four).
RecordDate parse_date(std::string_view key, std::string_view value) {
    const std::string forms = std::string(key) + ": must be YYYY-MM-DD (or day,month,year)";
    uint64_t day = 0, month = 0, year = 0;
    bool two_digit_year = false;
    // Cuts the value into exactly three parts. The last runs to the end, so a further separator
    // lands in it and fails the digit test. With one to four digits a part, parse_number() cannot
    // fail.
    auto split = [&](char separator, uint64_t* parts) {
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t end = i < 2 ? value.find(separator, start) : value.size();
            if (end == std::string_view::npos) return false;
            std::string_view part = value.substr(start, end - start);
            if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789") !=
                                                        std::string_view::npos) {
                return false;
            }
            parse_number(part, parts[i]);
            start = end + 1;
        }
        return true;
    };
    uint64_t parts[3] = {};
    if (value.size() == 10 && value[4] == '-' && value[7] == '-') {
        if (!split('-', parts)) throw FieldError(forms);
        year = parts[0];
        month = parts[1];
        day = parts[2];
    } else if (value.find(',') != std::string_view::npos) {
        if (!split(',', parts)) throw FieldError(forms);
        day = parts[0];
        month = parts[1];
        year = parts[2];
        // A year below 100 skips the range test below: "1,5,71" is stored as 1, 5, 71, the same as
        // "1971-05-01".
        two_digit_year = year <= 99;
    } else {
        throw FieldError(forms);
    }
    // The record keeps two digits of the year.
    if (!two_digit_year && (year < 1900 || year > 2099)) {
        throw FieldError(std::string(key) + ": the year as 1900 to 2099 (or 0 to 99)");
    }
    // Of two digits, only the leap day depends on the century, and 2000 was
    // a leap year as every other year divisible by 4 in range but 1900.
    int leap_year = two_digit_year ? 2000 + int(year) : int(year);
    // The month is tested before days_in() uses it. For "29,2,23" leap_year is 2023, February has
    // 28 days and the date is refused; "29,2,24" passes.
    if (month < 1 || month > 12 || day < 1 || int(day) > days_in(int(month), leap_year)) {
        throw FieldError(std::string(key) + ": no such day: " + std::string(value));
    }
    return {uint8_t(day), uint8_t(month), uint8_t(year % 100)};
}

bool parse_yes_no(std::string_view key, std::string_view value) {
    std::string lower;
    for (char c : value) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "yes") return true;
    if (lower == "no") return false;
    throw FieldError(std::string(key) + ": must be yes or no");
}

}  // namespace

std::span<const UserSwitch> user_switches() { return SWITCHES; }

bool switch_on(const UserRecord& record, const UserSwitch& sw) {
    return ((record.user_flags() & sw.bit) != 0) != sw.inverted;
}

std::string iso_date(RecordDate date, std::string_view field, std::time_t now) {
    // Tested before the year is widened; an unset date would otherwise read 2000-00-00.
    if (date.day == 0 && date.month == 0 && date.year == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", full_year(date.year, field, now),
                  int(date.month), int(date.day));
    return text;
}

void set_user_field(UserRecord& record, std::string_view assignment) {
    // Only the first equals sign splits, so a value may hold more of them.
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) {
        throw FieldError("\"" + std::string(assignment) + "\" is not KEY=VALUE");
    }
    std::string_view key = assignment.substr(0, eq);
    std::string_view value = assignment.substr(eq + 1);
    const RecordField* field = field_named(key);
    for (const UserSwitch& sw : SWITCHES) {
        if (key == sw.key) {
            // An inverted switch stores the opposite of the answer: ibm_graphics=yes gives true !=
            // true, so UF_NO_IBM is cleared, and no sets it. The other bits keep their values.
            bool bit = parse_yes_no(key, value) != sw.inverted;
            record.set_user_flags(bit ? record.user_flags() | sw.bit
                                      : record.user_flags() & ~sw.bit);
            return;
        }
    }
    if (key == "name") {
        // A scratch record takes the conversion and the length test, so an empty name is refused
        // before the real one is touched. The limit applies to the text with its blanks.
        UserRecord scratch;
        set_text_field(scratch.name(), value, key);
        std::string name = trim_blanks(scratch.name().view());
        if (name.empty()) throw FieldError("name: a user needs a name");
        record.name().assign(name);
    } else if (text_keys().count(key) != 0 && field != nullptr) {
        set_text_field(record.text_at(field->offset, field->size), value, key);
    } else if (key == "level" || key == "screen_width" || key == "screen_length") {
        record.set_u16(field->offset, uint16_t(number_in(key, value, 65535, false)));
    } else if (key == "minutes_used_today") {
        // A day's minutes, within what a daily limit can give.
        record.set_minutes_used_today(int32_t(number_in(key, value, 32767, false)));
    } else if (key == "user_flags") {
        record.set_user_flags(uint32_t(number_in(key, value, 0xFFFFFFFFu, true)));
    } else if (key == "birth_date") {
        record.set_birth_date(parse_date(key, value));
    } else if (key == "expiration_date") {
        record.set_date(UserRecord::EXPIRATION_DATE,
                        value.empty() ? RecordDate{} : parse_date(key, value));
    } else {
        throw FieldError("unknown key \"" + std::string(key) + "\"; keys: " + settable_keys());
    }
}

// Also the tail of the unknown-key error. Only the switches come from their table; the other keys
// are written out and must follow set_user_field().
std::string settable_keys() {
    std::string switches;
    for (const UserSwitch& sw : SWITCHES) switches += std::string(sw.key) + ", ";
    return "name, handle, country, state, city, address1, address2, address3, voice_phone, "
           "data_phone, fax_phone, language, level, screen_width, screen_length, "
           "minutes_used_today, birth_date and expiration_date (YYYY-MM-DD; "
           "expiration_date= for none), " +
           switches + "each yes or no, user_flags (decimal or 0x hex)";
}

std::string user_json(const UserRecord& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const RecordField& field : UserRecord::fields()) {
        // Skipped before out[] is used, because indexing alone would add a password entry of null.
        if (std::string_view(field.name) == "password") continue;
        nlohmann::ordered_json& value = out[field.name];
        const uint8_t* p = record.at(field.offset);
        switch (field.type) {
            case FieldType::Text:
                value = cp437_to_utf8(record.text_view(field.offset, field.size));
                break;
            case FieldType::U16: value = record.u16(field.offset); break;
            case FieldType::S16: value = record.s16(field.offset); break;
            case FieldType::U32:
            case FieldType::Flags32: value = record.u32(field.offset); break;
            case FieldType::S32: value = record.s32(field.offset); break;
            // The year goes out as the record's two digits, not widened as in iso_date(): 22
            // December 2026 is [22,12,26].
            case FieldType::Date: value = nlohmann::ordered_json::array({p[0], p[1], p[2]}); break;
            case FieldType::Time: value = nlohmann::ordered_json::array({p[0], p[1]}); break;
            case FieldType::Char: value = p[0]; break;
        }
    }
    return json_line(out);
}
