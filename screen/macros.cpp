/*
 * Prints the value of one macro name. expand_macro cuts an optional width off at the first colon,
 * has macro_value find the value, then pads and prints it through the host. The lookup walks a
 * table that pairs a name with a function, and that function runs when its name matches, so
 * records, clock and host block are read at the moment of printing. A name outside the table may
 * still be an environment variable; failing that, a fixed message is printed in its place. user()
 * and config() stand between the table and the host's pointers, so the entries need no null checks
 * of their own.
 */
#include "screen/macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>

#include "host/host_services.h"
#include "host/records.h"
#include "screen/text_scan.h"

namespace {

// The longest value a macro prints; a longer value (an environment
// variable, a long directory of the configuration) is cut here.
constexpr size_t VALUE_MAX = 255;

// Padded like a real value: at 13 characters, an unmatched "foo:20" prints this text and 7 spaces.
const char* const UNKNOWN_MACRO = "Unknown macro";
const char* const INFO_BANNER =
    "Pelorand screen library, written by the Pelorand Team (Revision 10)";

// The host always fills the block; a host that does not still gets empty
// values instead of a crash.
UserRecord& user() {
    // Static because a reference to it is returned; it is shared by later calls, so treat it as
    // read-only. The host pointer is tested again on each call, so a newly set record is seen by
    // the next macro.
    static UserRecord empty;
    return host_data_block.current_user != nullptr ? *host_data_block.current_user : empty;
}

ConfigRecord& config() {
    static ConfigRecord empty;
    return host_data_block.config != nullptr ? *host_data_block.config : empty;
}

std::string text(RecordText field) { return std::string(field.view()); }
// Building a std::string from a null pointer is undefined, hence the test; a null host string
// prints as empty.
std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string u16(uint16_t v) { return std::to_string(v); }
std::string s16(int16_t v) { return std::to_string(v); }
std::string u32(uint32_t v) { return std::to_string(v); }
std::string s32(int32_t v) { return std::to_string(v); }

std::string date(RecordDate d) {
    char out[16];
    // The precision is a minimum, not a limit: 7 becomes "07", while a three-digit number would
    // print in full. The year goes out as the record holds it, without the % 100 of format_date.
    std::snprintf(out, sizeof out, "%.2i-%.2i-%.2i", d.day, d.month, d.year);
    return out;
}

std::string time_of(RecordTime t) {
    char out[16];
    std::snprintf(out, sizeof out, "%.2i:%.2i", t.hour, t.minute);
    return out;
}

// `bit` is a mask, not a bit number; "+" means the masked bit is set in the user's flags.
std::string flag(uint32_t bit) { return flag_sign(user().user_flags() & bit); }

// The password is a secret: it shows as one mask character per character,
// so its length and padding stay what they were.
std::string masked_password() {
    char mask = char(config().mask_char());
    // A zero mask would fill the string with NULs, and printing through c_str() would then stop at
    // once although the length still counts for the padding.
    if (mask == 0) mask = '*';
    return std::string(user().password().view().size(), mask);
}

// A caller without a limits entry gets 0 limits and no id.
std::string limits_time() {
    const LimitsEntry* entry = caller_limits_entry();
    return s16(entry != nullptr ? entry->time_limit() : 0);
}

std::string limits_download() {
    const LimitsEntry* entry = caller_limits_entry();
    return s16(entry != nullptr ? entry->download_limit() : 0);
}

std::string limits_id() {
    const LimitsEntry* entry = caller_limits_entry();
    // The id field runs from its offset to the end of the entry, so its length is SIZE - ID.
    return entry != nullptr ? std::string(entry->text_view(LimitsEntry::ID, LimitsEntry::SIZE -
                                                                                  LimitsEntry::ID))
                            : std::string();
}

// `value` is a plain function pointer, so a lambda in the table must not capture anything;
// whatever it needs has to be reachable through the globals or the accessors above.
struct MacroEntry {
    const char* name;
    std::string (*value)();
};

// No name is a prefix of another, so the first match is the only one.
const MacroEntry MACROS[] = {
    {"NAME", [] { return text(user().name()); }},
    {"HANDLE", [] { return text(user().handle()); }},
    {"PASSWORD", masked_password},
    {"COUNTRY", [] { return text(user().country()); }},
    {"STATE", [] { return text(user().state()); }},
    {"CITY", [] { return text(user().city()); }},
    {"ADDRESS1", [] { return text(user().address1()); }},
    {"ADDRESS2", [] { return text(user().address2()); }},
    {"ADDRESS3", [] { return text(user().address3()); }},
    {"VOICEPHONE", [] { return text(user().voice_phone()); }},
    {"DATAPHONE", [] { return text(user().data_phone()); }},
    {"FAXPHONE", [] { return text(user().fax_phone()); }},
    {"LANGUAGE", [] { return text(user().language()); }},
    {"USERREC", [] { return u32(user().record_number()); }},
    {"LEVEL", [] { return u16(user().level()); }},
    {"SCREENWIDTH", [] { return u16(user().screen_width()); }},
    {"SCREENLENGTH", [] { return u16(user().screen_length()); }},
    {"MINUSEDTODAY", [] { return s32(user().minutes_used_today()); }},
    {"KBUSEDTODAY", [] { return s32(user().kb_used_today()); }},
    {"NUMCALLS", [] { return u32(user().num_calls()); }},
    {"NUMDOWNLOADS", [] { return u32(user().num_downloads()); }},
    {"KBDOWNLOADED", [] { return u32(user().kb_downloaded()); }},
    {"NUMUPLOADS", [] { return u32(user().num_uploads()); }},
    {"KBUPLOADED", [] { return u32(user().kb_uploaded()); }},
    {"NUMPOSTED", [] { return u32(user().num_posted()); }},
    {"TOTALTIMEUSED", [] { return u32(user().total_time_used()); }},
    {"CURFILEAREA#", [] { return u16(user().cur_file_area()); }},
    {"CURFILEGROUP#", [] { return u16(user().cur_file_group()); }},
    {"CURMSGAREA#", [] { return u16(user().cur_msg_area()); }},
    {"CURMSGGROUP#", [] { return u16(user().cur_msg_group()); }},
    {"LASTDATE", [] { return date(user().last_date()); }},
    {"LASTTIME", [] { return time_of(user().last_time()); }},
    {"BIRTHDATE", [] { return date(user().birth_date()); }},
    {"EXPIRATIONDATE", [] { return date(user().expiration_date()); }},
    {"FIRSTLOGIN", [] { return date(user().first_login()); }},
    {"LASTPASSWORDCHANGE", [] { return date(user().last_password_change()); }},
    {"LASTNEWFILESCHECK", [] { return date(user().last_new_files_check()); }},
    {"FLAGANSI", [] { return flag(UF_ANSI); }},
    {"FLAGMOREPROMPT", [] { return flag(UF_MORE_PROMPT); }},
    {"FLAGCLEARSCREEN", [] { return flag(UF_CLEAR_SCREEN); }},
    {"FLAGHOTKEYS", [] { return flag(UF_HOT_KEYS); }},
    // The record keeps "no IBM characters"; the macro shows IBM on.
    {"FLAGIBM", [] { return std::string(flag_sign(~user().user_flags() & UF_NO_IBM)); }},
    {"FLAGFSED", [] { return flag(UF_FS_EDITOR); }},
    {"FLAGAVATAR", [] { return flag(UF_AVATAR); }},
    {"FLAGAVTPLUS", [] { return flag(UF_AVATAR_PLUS); }},
    {"TMLIMIT", limits_time},
    {"DOWNLOADLIMIT", limits_download},
    {"ID", limits_id},
    {"FIRSTNAME", [] { return text(host_data_block.first_name); }},
    {"CURMENU", [] { return text(host_data_block.current_menu); }},
    {"PREVUSER", [] { return text(host_data_block.previous_user); }},
    {"STARTDIR", [] { return text(host_data_block.start_dir); }},
    {"SYSDIR", [] { return text(host_data_block.sys_dir); }},
    {"NUMUSERS", [] { return u16(host_data_block.num_users); }},
    {"NODE", [] { return u16(host_data_block.node_number); }},
    {"BAUD", [] { return u32(host_data_block.baud); }},
    {"SYSOPNAME", [] { return text(config().sysop_name()); }},
    {"BBSNAME", [] { return text(config().system_name()); }},
    {"BBSLOCATION", [] { return text(config().location()); }},
    {"BBSPHONE", [] { return text(config().phone()); }},
    {"TXTDIR", [] { return text(config().text_dir()); }},
    {"MNUDIR", [] { return text(config().menu_dir()); }},
    {"MSGDIR", [] { return text(config().msg_dir()); }},
    {"UPDIR", [] { return text(config().upload_dir()); }},
    {"PVTDIR", [] { return text(config().private_upload_dir()); }},
    {"NLDIR", [] { return text(config().nodelist_dir()); }},
    {"PLUGDIR", [] { return text(config().plugin_dir()); }},
    {"NEWUSERLEVEL", [] { return u16(config().new_user_level()); }},
    {"INACTIVITYTIME", [] { return s16(config().inactivity_time()); }},
    {"MAXSYSOPPAGES", [] { return s16(config().max_sysop_pages()); }},
    {"NUMNODES", [] { return s16(config().num_nodes()); }},
    {"TMLEFT", [] { return u16(host_time_left()); }},
    {"TMONLINE", [] { return u16(host_time_online()); }},
    {"TIME", [] { return format_time(false); }},
    {"FULLTIME", [] { return format_time(true); }},
    {"DATE", [] { return format_date(); }},
    {"VERSION", [] { return format_host_version(); }},
    {"INFO", [] { return std::string(INFO_BANNER); }},
};
// Adding or removing an entry means changing this number too, or the build stops.
static_assert(std::size(MACROS) == 78);

// The value of a macro name, or of an environment variable for "%NAME".
std::string macro_value(const char* name) {
    for (const MacroEntry& entry : MACROS) {
        // Compares just as many characters as the table name has, so text after a match is
        // ignored: "NAMEX" gives the value of NAME. This is why a new "NAME2" placed behind "NAME"
        // would not be reached.
        if (starts_with_nocase(name, entry.name, std::strlen(entry.name))) return entry.value();
    }
    if (name[0] == '%') {
        // Everything after the '%' is the variable's name. An unset variable falls through to the
        // unknown-macro message, while one set to nothing prints as empty.
        if (const char* env = std::getenv(name + 1)) return env;
    }
    return UNKNOWN_MACRO;
}

void print_spaces(int count) {
    // A zero or negative count prints nothing.
    for (int i = 0; i < count; ++i) host_putc(' ');
}

}  // namespace

// The buffer must be writable, since the colon is overwritten. A positive width pads on the right,
// a negative one on the left, and a double colon centres: for a value "Anna", "NAME:6" prints
// "Anna" and two spaces, "NAME:-6" two spaces and "Anna", "NAME::6" one space on both sides.
void expand_macro(char* macro) {
    int width = 0;
    bool centred = false;
    if (char* colon = std::strchr(macro, ':')) {
        centred = colon[1] == ':';
        // The number is reduced to a signed byte, so widths run from -128 to 127: 200 becomes -56,
        // which pads on the left to 56 columns, and 256 becomes 0, no padding. The cut at the
        // colon below keeps the width out of an environment variable's name.
        width = int8_t(uint8_t(read_decimal(colon + (centred ? 2 : 1))));
        *colon = '\0';
    }

    std::string value = macro_value(skip_blanks(macro));
    // Cut before the padding is worked out. The widest field is 128 columns, so a value that was
    // cut here gets no padding.
    if (value.size() > VALUE_MAX) value.resize(VALUE_MAX);

    int length = int(value.size());
    // Negated as an int, so -128 becomes 128 without overflow. Centring uses this size alone,
    // which makes "::-10" the same as "::10".
    int w = width < 0 ? -width : width;
    int before = 0;
    int after = 0;
    // The width is a minimum: a value as long as the field or longer is printed whole.
    if (length < w) {
        if (centred) {
            // With an odd remainder the extra space goes to the right: 4 characters in 9 columns
            // get 2 before and 3 after.
            before = (w - length) / 2;
            after = w - length - before;
        } else if (width > 0) {
            after = w - length;
        } else {
            before = w - length;
        }
    }
    print_spaces(before);
    // Printed through "%s" so that a percent sign inside a value is not read as a format.
    host_print("%s", value.c_str());
    print_spaces(after);
}

const char* skip_blanks(const char* text) {
    while (*text == ' ') ++text;
    // Points into the caller's text, so it is valid only as long as that buffer is.
    return text;
}

LocalTime local_now() {
    std::time_t now = host_clock();
    std::tm tm{};
    localtime_r(&now, &tm);
    // std::tm counts years from 1900 and months from 0; the additions give the calendar numbers
    // that LocalTime promises.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string format_time(bool with_seconds) {
    LocalTime now = local_now();
    char out[32];
    if (with_seconds) {
        std::snprintf(out, sizeof out, "%.2i:%.2i:%.2i", now.hour, now.minute, now.second);
    } else {
        std::snprintf(out, sizeof out, "%.2i:%.2i", now.hour, now.minute);
    }
    return out;
}

std::string format_date() {
    LocalTime now = local_now();
    char out[32];
    // The year is cut to two digits: 2026 prints as "26".
    std::snprintf(out, sizeof out, "%.2i-%.2i-%.2i", now.day, now.month, now.year % 100);
    return out;
}

// The version is read as hexadecimal digits: 0x210 gives "210", then "2" + "." + "10". The part
// after the dot takes at most two digits, so a fourth digit is dropped (0x1234 gives "1.23"), and
// a one-digit version ends in the dot.
std::string format_host_version() {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unsigned(host_data_block.host_version));
    std::string digits = hex;
    return digits.substr(0, 1) + "." + digits.substr(1, 2);
}

const char* flag_sign(uint32_t value) { return value != 0 ? "+" : "-"; }
