/*
 * Compares two user records field by field and lists what differs as pairs of key and new value,
 * which changes_json turns into text. Texts go through a table of accessors, numbers and dates are
 * compared one by one, and the switches come from the list in user_fields.
 */
#include "call/door_changes.h"

#include <nlohmann/json.hpp>

#include "host/cp437.h"
#include "system/user_fields.h"

namespace {

// Pairs a key with the accessor that reads its text, so that a further text field needs just one
// more row in the table.
struct TextField {
    const char* key;
    RecordText (UserRecord::*field)();
};

// The record's texts by the names `user set` takes.
constexpr TextField TEXTS[] = {
    {"name", &UserRecord::name},
    {"handle", &UserRecord::handle},
    {"country", &UserRecord::country},
    {"state", &UserRecord::state},
    {"city", &UserRecord::city},
    {"address1", &UserRecord::address1},
    {"address2", &UserRecord::address2},
    {"address3", &UserRecord::address3},
    {"voice_phone", &UserRecord::voice_phone},
    {"data_phone", &UserRecord::data_phone},
    {"fax_phone", &UserRecord::fax_phone},
    {"language", &UserRecord::language},
};

}  // namespace

FieldChanges changed_fields(const UserRecord& before_in, const UserRecord& after_in) {
    // The accessors in the table are not const, hence the copies. The views taken below point into
    // them.
    UserRecord before = before_in;
    UserRecord after = after_in;
    FieldChanges changes;
    for (const TextField& t : TEXTS) {
        std::string_view was = (before.*t.field)().view();
        std::string_view now = (after.*t.field)().view();
        // Compared as raw record bytes; only a changed text is converted.
        if (was != now) changes.emplace_back(t.key, cp437_to_utf8(now));
    }
    auto number = [&](const char* key, uint32_t was, uint32_t now) {
        if (was != now) changes.emplace_back(key, std::to_string(now));
    };
    number("level", before.level(), after.level());
    number("screen_width", before.screen_width(), after.screen_width());
    number("screen_length", before.screen_length(), after.screen_length());
    if (before.birth_date() != after.birth_date()) {
        std::string date = iso_date(after.birth_date(), "birth_date");
        // iso_date's "-" goes out as an empty value, so a removed date reads as cleared.
        changes.emplace_back("birth_date", date == "-" ? "" : date);
    }
    if (before.expiration_date() != after.expiration_date()) {
        std::string date = iso_date(after.expiration_date(), "expiration_date");
        changes.emplace_back("expiration_date", date == "-" ? "" : date);
    }
    for (const UserSwitch& sw : user_switches()) {
        bool was = switch_on(before, sw);
        bool now = switch_on(after, sw);
        if (was != now) changes.emplace_back(sw.key, now ? "yes" : "no");
    }
    return changes;
}

std::string changes_json(const FieldChanges& changes) {
    // The ordered type keeps the keys in the order of the list; the plain json type would sort
    // them.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : changes) out[key] = value;
    return out.dump(2) + "\n";
}
