// The user record's fields as the sysop's commands name them: KEY=VALUE
// settings and the JSON form, both driven by UserRecord::fields().
#pragma once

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

// Sets one field from "KEY=VALUE".  Keys: the text fields (handle, country,
// state, city, address1..address3, voice_phone, data_phone, fax_phone,
// language), level, screen_width, screen_length, birth_date as
// day,month,year and user_flags (decimal or 0x hex).
void set_user_field(UserRecord& record, std::string_view assignment);

// The keys set_user_field takes, for the help text.
std::string settable_keys();

// One flat JSON object keyed by the field names: texts as strings, numbers
// as numbers, dates as [day, month, year], last_time as [hour, minute].
// Never the password.
std::string user_json(const UserRecord& record);

// A UTF-8 string as a JSON string literal.
std::string json_string(std::string_view utf8);
