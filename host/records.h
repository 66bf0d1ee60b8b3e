// The host's records as the plug-in sees them.
//
// UserRecord, ConfigRecord and LimitsEntry are byte images in the host's
// own format: every field lives at a fixed offset, numbers little-endian,
// texts zero-terminated code page 437.  The typed accessors read and write
// those bytes in place; nothing is cached, so a change is seen at once by
// every reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RecordDate {
    uint8_t day = 0;
    uint8_t month = 0;
    uint8_t year = 0;  // two digits
    bool operator==(const RecordDate&) const = default;
};

struct RecordTime {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t extra = 0;  // not read by the plug-in
    bool operator==(const RecordTime&) const = default;
};

// Bits of user_flags.
enum UserFlag : uint32_t {
    UF_ANSI = 0x0002,
    UF_MORE_PROMPT = 0x0004,
    UF_CLEAR_SCREEN = 0x0008,
    UF_HOT_KEYS = 0x0010,
    UF_NO_IBM = 0x0020,
    UF_FS_EDITOR = 0x0040,
    UF_HIDDEN = 0x0800,
    UF_AVATAR = 0x2000,
    UF_AVATAR_PLUS = 0x4000,
};

// A text field of a record: size counts the terminator.
class RecordText {
public:
    RecordText(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    char* data() const { return reinterpret_cast<char*>(bytes_); }
    size_t size() const { return size_; }
    size_t capacity() const { return size_ - 1; }
    // The text up to its terminator, never past the field.
    std::string_view view() const {
        return {data(), strnlen(data(), size_)};
    }
    // Stores at most capacity() bytes and zero-fills the rest of the field.
    void assign(std::string_view text) const {
        size_t n = text.size() < capacity() ? text.size() : capacity();
        std::memcpy(bytes_, text.data(), n);
        std::memset(bytes_ + n, 0, size_ - n);
    }

private:
    uint8_t* bytes_;
    size_t size_;
};

// Little-endian access at an offset of a byte image.
namespace record_bytes {
inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace record_bytes

// How a field is encoded; used by the field tables below.
enum class FieldType { Text, U16, S16, U32, S32, Flags32, Date, Time, Char };

struct RecordField {
    const char* name;
    uint16_t offset;
    uint16_t size;
    FieldType type;
};

#define PELORAND_RECORD_ACCESSORS()                                                         \
    uint8_t* at(size_t offset) { return bytes + offset; }                                   \
    const uint8_t* at(size_t offset) const { return bytes + offset; }                       \
    RecordText text_at(size_t offset, size_t size) { return {bytes + offset, size}; }      \
    std::string_view text_view(size_t offset, size_t size) const {                          \
        const char* p = reinterpret_cast<const char*>(bytes + offset);                      \
        return {p, strnlen(p, size)};                                                       \
    }                                                                                       \
    uint16_t u16(size_t o) const { return record_bytes::get_u16(bytes + o); }              \
    int16_t s16(size_t o) const { return int16_t(record_bytes::get_u16(bytes + o)); }      \
    uint32_t u32(size_t o) const { return record_bytes::get_u32(bytes + o); }              \
    int32_t s32(size_t o) const { return int32_t(record_bytes::get_u32(bytes + o)); }      \
    void set_u16(size_t o, uint16_t v) { record_bytes::put_u16(bytes + o, v); }            \
    void set_u32(size_t o, uint32_t v) { record_bytes::put_u32(bytes + o, v); }            \
    RecordDate date(size_t o) const { return {bytes[o], bytes[o + 1], bytes[o + 2]}; }     \
    void set_date(size_t o, RecordDate d) {                                                 \
        bytes[o] = d.day;                                                                   \
        bytes[o + 1] = d.month;                                                             \
        bytes[o + 2] = d.year;                                                              \
    }

// The caller's record, 1024 bytes.
struct UserRecord {
    static constexpr size_t SIZE = 1024;
    // Offsets and sizes of the fields the plug-in uses.
    enum Offset : uint16_t {
        RECORD_NUMBER = 0x000, NAME = 0x004, HANDLE = 0x028, PASSWORD = 0x04C, LEVEL = 0x060,
        COUNTRY = 0x062, STATE = 0x07C, CITY = 0x096, ADDRESS1 = 0x0E3, ADDRESS2 = 0x116,
        ADDRESS3 = 0x149, BIRTH_DATE = 0x1F1, VOICE_PHONE = 0x1F4, DATA_PHONE = 0x204,
        FAX_PHONE = 0x214, LANGUAGE = 0x227, SCREEN_WIDTH = 0x230, SCREEN_LENGTH = 0x232,
        MINUTES_USED_TODAY = 0x234, NUM_CALLS = 0x238, NUM_DOWNLOADS = 0x23C,
        KB_DOWNLOADED = 0x240, NUM_UPLOADS = 0x244, KB_UPLOADED = 0x248, NUM_POSTED = 0x24C,
        LAST_DATE = 0x250, LAST_TIME = 0x253, LAST_PASSWORD_CHANGE = 0x256,
        LAST_NEW_FILES_CHECK = 0x259, USER_FLAGS = 0x260, TOTAL_TIME_USED = 0x360,
        EXPIRATION_DATE = 0x364, FIRST_LOGIN = 0x371, KB_USED_TODAY = 0x374,
        CUR_FILE_AREA = 0x380, CUR_MSG_AREA = 0x382, CUR_FILE_GROUP = 0x3A9,
        CUR_MSG_GROUP = 0x3AB,
    };
    enum TextSize : uint16_t {
        NAME_SIZE = 36, HANDLE_SIZE = 36, PASSWORD_SIZE = 20, PLACE_SIZE = 26,
        ADDRESS_SIZE = 51, PHONE_SIZE = 16, LANGUAGE_SIZE = 9,
    };

    uint8_t bytes[SIZE] = {};

    PELORAND_RECORD_ACCESSORS()

    uint32_t record_number() const { return u32(RECORD_NUMBER); }
    void set_record_number(uint32_t v) { set_u32(RECORD_NUMBER, v); }
    RecordText name() { return text_at(NAME, NAME_SIZE); }
    RecordText handle() { return text_at(HANDLE, HANDLE_SIZE); }
    RecordText password() { return text_at(PASSWORD, PASSWORD_SIZE); }
    uint16_t level() const { return u16(LEVEL); }
    void set_level(uint16_t v) { set_u16(LEVEL, v); }
    RecordText country() { return text_at(COUNTRY, PLACE_SIZE); }
    RecordText state() { return text_at(STATE, PLACE_SIZE); }
    RecordText city() { return text_at(CITY, PLACE_SIZE); }
    RecordText address1() { return text_at(ADDRESS1, ADDRESS_SIZE); }
    RecordText address2() { return text_at(ADDRESS2, ADDRESS_SIZE); }
    RecordText address3() { return text_at(ADDRESS3, ADDRESS_SIZE); }
    RecordDate birth_date() const { return date(BIRTH_DATE); }
    void set_birth_date(RecordDate d) { set_date(BIRTH_DATE, d); }
    RecordText voice_phone() { return text_at(VOICE_PHONE, PHONE_SIZE); }
    RecordText data_phone() { return text_at(DATA_PHONE, PHONE_SIZE); }
    RecordText fax_phone() { return text_at(FAX_PHONE, PHONE_SIZE); }
    RecordText language() { return text_at(LANGUAGE, LANGUAGE_SIZE); }
    uint16_t screen_width() const { return u16(SCREEN_WIDTH); }
    void set_screen_width(uint16_t v) { set_u16(SCREEN_WIDTH, v); }
    uint16_t screen_length() const { return u16(SCREEN_LENGTH); }
    void set_screen_length(uint16_t v) { set_u16(SCREEN_LENGTH, v); }
    int32_t minutes_used_today() const { return s32(MINUTES_USED_TODAY); }
    void set_minutes_used_today(int32_t v) { set_u32(MINUTES_USED_TODAY, uint32_t(v)); }
    uint32_t num_calls() const { return u32(NUM_CALLS); }
    void set_num_calls(uint32_t v) { set_u32(NUM_CALLS, v); }
    uint32_t num_downloads() const { return u32(NUM_DOWNLOADS); }
    uint32_t kb_downloaded() const { return u32(KB_DOWNLOADED); }
    uint32_t num_uploads() const { return u32(NUM_UPLOADS); }
    uint32_t kb_uploaded() const { return u32(KB_UPLOADED); }
    uint32_t num_posted() const { return u32(NUM_POSTED); }
    RecordDate last_date() const { return date(LAST_DATE); }
    void set_last_date(RecordDate d) { set_date(LAST_DATE, d); }
    RecordTime last_time() const {
        return {bytes[LAST_TIME], bytes[LAST_TIME + 1], bytes[LAST_TIME + 2]};
    }
    void set_last_time(RecordTime t) {
        bytes[LAST_TIME] = t.hour;
        bytes[LAST_TIME + 1] = t.minute;
        bytes[LAST_TIME + 2] = t.extra;
    }
    RecordDate last_password_change() const { return date(LAST_PASSWORD_CHANGE); }
    void set_last_password_change(RecordDate d) { set_date(LAST_PASSWORD_CHANGE, d); }
    RecordDate last_new_files_check() const { return date(LAST_NEW_FILES_CHECK); }
    uint32_t user_flags() const { return u32(USER_FLAGS); }
    void set_user_flags(uint32_t v) { set_u32(USER_FLAGS, v); }
    uint32_t total_time_used() const { return u32(TOTAL_TIME_USED); }
    RecordDate expiration_date() const { return date(EXPIRATION_DATE); }
    RecordDate first_login() const { return date(FIRST_LOGIN); }
    void set_first_login(RecordDate d) { set_date(FIRST_LOGIN, d); }
    int32_t kb_used_today() const { return s32(KB_USED_TODAY); }
    uint16_t cur_file_area() const { return u16(CUR_FILE_AREA); }
    uint16_t cur_msg_area() const { return u16(CUR_MSG_AREA); }
    uint16_t cur_file_group() const { return u16(CUR_FILE_GROUP); }
    uint16_t cur_msg_group() const { return u16(CUR_MSG_GROUP); }

    // Every field above, in record order.
    static std::span<const RecordField> fields();
};
static_assert(sizeof(UserRecord) == UserRecord::SIZE);

// The host's configuration, 2048 bytes, read only for the plug-in.
struct ConfigRecord {
    static constexpr size_t SIZE = 2048;
    enum Offset : uint16_t {
        SYSOP_NAME = 0x051, TEXT_DIR = 0x075, MENU_DIR = 0x0B2, MSG_DIR = 0x0EF,
        UPLOAD_DIR = 0x12C, NEW_USER_LEVEL = 0x1A6, INACTIVITY_TIME = 0x1B2,
        MAX_SYSOP_PAGES = 0x1B4, DATE_ORDER = 0x1BA, NUM_NODES = 0x1BC, NODELIST_DIR = 0x221,
        PRIVATE_UPLOAD_DIR = 0x4BE, PLUGIN_DIR = 0x507, SYSTEM_NAME = 0x54A, MASK_CHAR = 0x56E,
        LOCATION = 0x60E, PHONE = 0x632,
    };

    uint8_t bytes[SIZE] = {};

    PELORAND_RECORD_ACCESSORS()

    // A text's size is the distance to the next listed field (or the end).
    RecordText sysop_name() { return text_at(SYSOP_NAME, TEXT_DIR - SYSOP_NAME); }
    RecordText text_dir() { return text_at(TEXT_DIR, MENU_DIR - TEXT_DIR); }
    RecordText menu_dir() { return text_at(MENU_DIR, MSG_DIR - MENU_DIR); }
    RecordText msg_dir() { return text_at(MSG_DIR, UPLOAD_DIR - MSG_DIR); }
    RecordText upload_dir() { return text_at(UPLOAD_DIR, NEW_USER_LEVEL - UPLOAD_DIR); }
    uint16_t new_user_level() const { return u16(NEW_USER_LEVEL); }
    void set_new_user_level(uint16_t v) { set_u16(NEW_USER_LEVEL, v); }
    int16_t inactivity_time() const { return s16(INACTIVITY_TIME); }
    void set_inactivity_time(int16_t v) { set_u16(INACTIVITY_TIME, uint16_t(v)); }
    int16_t max_sysop_pages() const { return s16(MAX_SYSOP_PAGES); }
    void set_max_sysop_pages(int16_t v) { set_u16(MAX_SYSOP_PAGES, uint16_t(v)); }
    uint16_t date_order() const { return u16(DATE_ORDER); }
    void set_date_order(uint16_t v) { set_u16(DATE_ORDER, v); }
    int16_t num_nodes() const { return s16(NUM_NODES); }
    void set_num_nodes(int16_t v) { set_u16(NUM_NODES, uint16_t(v)); }
    RecordText nodelist_dir() { return text_at(NODELIST_DIR, PRIVATE_UPLOAD_DIR - NODELIST_DIR); }
    RecordText private_upload_dir() {
        return text_at(PRIVATE_UPLOAD_DIR, PLUGIN_DIR - PRIVATE_UPLOAD_DIR);
    }
    RecordText plugin_dir() { return text_at(PLUGIN_DIR, SYSTEM_NAME - PLUGIN_DIR); }
    RecordText system_name() { return text_at(SYSTEM_NAME, MASK_CHAR - SYSTEM_NAME); }
    uint8_t mask_char() const { return bytes[MASK_CHAR]; }
    void set_mask_char(uint8_t c) { bytes[MASK_CHAR] = c; }
    RecordText location() { return text_at(LOCATION, PHONE - LOCATION); }
    RecordText phone() { return text_at(PHONE, SIZE - PHONE); }

    static std::span<const RecordField> fields();
};
static_assert(sizeof(ConfigRecord) == ConfigRecord::SIZE);

// One row of the host's limits table, 28 bytes.
struct LimitsEntry {
    static constexpr size_t SIZE = 28;
    enum Offset : uint16_t { LEVEL = 0, TIME_LIMIT = 2, DOWNLOAD_LIMIT = 4, ID = 8 };

    uint8_t bytes[SIZE] = {};

    PELORAND_RECORD_ACCESSORS()

    uint16_t level() const { return u16(LEVEL); }
    void set_level(uint16_t v) { set_u16(LEVEL, v); }
    int16_t time_limit() const { return s16(TIME_LIMIT); }
    void set_time_limit(int16_t v) { set_u16(TIME_LIMIT, uint16_t(v)); }
    int16_t download_limit() const { return s16(DOWNLOAD_LIMIT); }
    void set_download_limit(int16_t v) { set_u16(DOWNLOAD_LIMIT, uint16_t(v)); }
    RecordText id() { return text_at(ID, SIZE - ID); }

    static std::span<const RecordField> fields();
};
static_assert(sizeof(LimitsEntry) == LimitsEntry::SIZE);

#undef PELORAND_RECORD_ACCESSORS

// The values and pointers the host fills before it calls the plug-in.  The
// fields keep their documented order; the pointers are native pointers.
struct HostDataBlock {
    UserRecord* current_user = nullptr;
    LimitsEntry* limits_table = nullptr;
    int16_t limits_count = 0;
    uint16_t num_users = 0;
    uint16_t node_number = 0;
    const char* current_menu = nullptr;
    const char* first_name = nullptr;
    const char* previous_user = nullptr;
    const char* start_dir = nullptr;
    const char* sys_dir = nullptr;
    ConfigRecord* config = nullptr;
    uint16_t host_version = 0;
    uint32_t baud = 0;
};

extern HostDataBlock host_data_block;

// What host_data_block points at besides the caller's record: a host holds
// one (the product's hosts fill it from the system with call_values()).
struct CallValues {
    ConfigRecord config;
    std::vector<LimitsEntry> limits;
    std::string current_menu = "MAIN";
    std::string first_name;
    std::string previous_user;
    std::string start_dir;
    std::string sys_dir;
    uint16_t num_users = 0;
    uint16_t node_number = 1;
    uint16_t host_version = 0x210;
    uint32_t baud = 0;
};

// The block over a host's record and values; it points into both, so they
// must outlive it.
HostDataBlock make_data_block(UserRecord& user, CallValues& values);

// Index of the entry for a caller of `level` in a table of `count`: the
// first whose level is not above the caller's; `count` when none qualifies.
int limits_index(const LimitsEntry* table, int count, uint16_t level);

// Index of the caller's limits entry in host_data_block's table, as
// limits_index finds it.  limits_count when none qualifies (or no table is
// given).
int find_limits_entry();

// The caller's limits entry, or null when there is none; never reads past
// the table.
const LimitsEntry* caller_limits_entry();

// Creates or overwrites <sys_dir>/USERDOES.<node> with line1 and, when line2
// is not empty, a line feed and line2; no line feed at the end.  Failure is
// silent.
void write_activity_file(const char* line1, const char* line2);
