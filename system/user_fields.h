// The user record's fields as the sysop's commands name them: KEY=VALUE
// settings and the JSON form, both driven by UserRecord::fields().
#pragma once

#include <ctime>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/records.h"

class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UTF-8 text into a record text field: refused, naming the field and its
// limit, when it is too long or has a character code page 437 lacks.
void set_text_field(RecordText field, std::string_view utf8, std::string_view name);

// Sets one field from "KEY=VALUE".  Keys: name (blanks around it dropped;
// whether another user has it is the store's to say), the text fields
// (handle, country, state, city, address1..address3, voice_phone,
// data_phone, fax_phone, language), level, screen_width, screen_length,
// minutes_used_today, birth_date and expiration_date (YYYY-MM-DD, or
// day,month,year; expiration_date= empty for none), the switches of the
// form by name as yes or no (see user_switches()) and user_flags (decimal
// or 0x hex) for the other bits.
void set_user_field(UserRecord& record, std::string_view assignment);

// The keys set_user_field takes, for the help text.
std::string settable_keys();

// The form's switches as bits of user_flags.  `inverted`: the form's Yes
// is the bit cleared (IBM graphics is on while "no IBM" is off).
struct UserSwitch {
    const char* key;
    uint32_t bit;
    bool inverted;
};
std::span<const UserSwitch> user_switches();
// True when the form shows the switch as Yes.
bool switch_on(const UserRecord& record, const UserSwitch& sw);

// A record date as people read it, ISO 8601 ("2026-12-22"), or "-" for a
// date that was never set.  The record keeps two digits of the year: a
// birth date lies in the past (so 71 is 1971 and, in 2026, 26 is 2026),
// every other date of the record in this century.
std::string iso_date(RecordDate date, std::string_view field, std::time_t now = std::time(nullptr));

// One flat JSON object keyed by the field names: texts as strings, numbers
// as numbers, dates as [day, month, year], last_time as [hour, minute].
// Never the password.
std::string user_json(const UserRecord& record);
