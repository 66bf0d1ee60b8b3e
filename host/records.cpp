/*
 * Describes the fields of the three byte-image records, builds the data block over a host's
 * values, and finds the caller's row in the limits table. The lookups without a table argument and
 * write_activity_file read the global host_data_block at call time, so it has to be filled before
 * they can give a useful answer. make_data_block only returns a block; putting it into the global
 * is left to its caller.
 */
#include "host/records.h"

#include <cstdio>
#include <string>

HostDataBlock host_data_block;

std::span<const RecordField> UserRecord::fields() {
    using T = FieldType;
    using U = UserRecord;
    // Static because the returned span points into it. A row repeats the offset and size its
    // accessor uses, so the two have to change together.
    static const RecordField table[] = {
        {"record_number", U::RECORD_NUMBER, 4, T::U32},
        {"name", U::NAME, U::NAME_SIZE, T::Text},
        {"handle", U::HANDLE, U::HANDLE_SIZE, T::Text},
        {"password", U::PASSWORD, U::PASSWORD_SIZE, T::Text},
        {"level", U::LEVEL, 2, T::U16},
        {"country", U::COUNTRY, U::PLACE_SIZE, T::Text},
        {"state", U::STATE, U::PLACE_SIZE, T::Text},
        {"city", U::CITY, U::PLACE_SIZE, T::Text},
        {"address1", U::ADDRESS1, U::ADDRESS_SIZE, T::Text},
        {"address2", U::ADDRESS2, U::ADDRESS_SIZE, T::Text},
        {"address3", U::ADDRESS3, U::ADDRESS_SIZE, T::Text},
        {"birth_date", U::BIRTH_DATE, 3, T::Date},
        {"voice_phone", U::VOICE_PHONE, U::PHONE_SIZE, T::Text},
        {"data_phone", U::DATA_PHONE, U::PHONE_SIZE, T::Text},
        {"fax_phone", U::FAX_PHONE, U::PHONE_SIZE, T::Text},
        {"language", U::LANGUAGE, U::LANGUAGE_SIZE, T::Text},
        {"screen_width", U::SCREEN_WIDTH, 2, T::U16},
        {"screen_length", U::SCREEN_LENGTH, 2, T::U16},
        {"minutes_used_today", U::MINUTES_USED_TODAY, 4, T::S32},
        {"num_calls", U::NUM_CALLS, 4, T::U32},
        {"num_downloads", U::NUM_DOWNLOADS, 4, T::U32},
        {"kb_downloaded", U::KB_DOWNLOADED, 4, T::U32},
        {"num_uploads", U::NUM_UPLOADS, 4, T::U32},
        {"kb_uploaded", U::KB_UPLOADED, 4, T::U32},
        {"num_posted", U::NUM_POSTED, 4, T::U32},
        {"last_date", U::LAST_DATE, 3, T::Date},
        {"last_time", U::LAST_TIME, 3, T::Time},
        {"last_password_change", U::LAST_PASSWORD_CHANGE, 3, T::Date},
        {"last_new_files_check", U::LAST_NEW_FILES_CHECK, 3, T::Date},
        {"user_flags", U::USER_FLAGS, 4, T::Flags32},
        {"total_time_used", U::TOTAL_TIME_USED, 4, T::U32},
        {"expiration_date", U::EXPIRATION_DATE, 3, T::Date},
        {"first_login", U::FIRST_LOGIN, 3, T::Date},
        {"kb_used_today", U::KB_USED_TODAY, 4, T::S32},
        {"cur_file_area", U::CUR_FILE_AREA, 2, T::U16},
        {"cur_msg_area", U::CUR_MSG_AREA, 2, T::U16},
        {"cur_file_group", U::CUR_FILE_GROUP, 2, T::U16},
        {"cur_msg_group", U::CUR_MSG_GROUP, 2, T::U16},
    };
    return table;
}

std::span<const RecordField> ConfigRecord::fields() {
    using T = FieldType;
    using C = ConfigRecord;
    // Text sizes are differences of offsets: sysop_name gets 0x075 - 0x051 = 36 bytes, terminator
    // included. A field newly listed between two others therefore shortens the text before it,
    // here and in the accessor.
    static const RecordField table[] = {
        {"sysop_name", C::SYSOP_NAME, C::TEXT_DIR - C::SYSOP_NAME, T::Text},
        {"text_dir", C::TEXT_DIR, C::MENU_DIR - C::TEXT_DIR, T::Text},
        {"menu_dir", C::MENU_DIR, C::MSG_DIR - C::MENU_DIR, T::Text},
        {"msg_dir", C::MSG_DIR, C::UPLOAD_DIR - C::MSG_DIR, T::Text},
        {"upload_dir", C::UPLOAD_DIR, C::NEW_USER_LEVEL - C::UPLOAD_DIR, T::Text},
        {"new_user_level", C::NEW_USER_LEVEL, 2, T::U16},
        {"inactivity_time", C::INACTIVITY_TIME, 2, T::S16},
        {"max_sysop_pages", C::MAX_SYSOP_PAGES, 2, T::S16},
        {"date_order", C::DATE_ORDER, 2, T::U16},
        {"num_nodes", C::NUM_NODES, 2, T::S16},
        {"nodelist_dir", C::NODELIST_DIR, C::PRIVATE_UPLOAD_DIR - C::NODELIST_DIR, T::Text},
        {"private_upload_dir", C::PRIVATE_UPLOAD_DIR, C::PLUGIN_DIR - C::PRIVATE_UPLOAD_DIR,
         T::Text},
        {"plugin_dir", C::PLUGIN_DIR, C::SYSTEM_NAME - C::PLUGIN_DIR, T::Text},
        {"system_name", C::SYSTEM_NAME, C::MASK_CHAR - C::SYSTEM_NAME, T::Text},
        {"mask_char", C::MASK_CHAR, 1, T::Char},
        {"location", C::LOCATION, C::PHONE - C::LOCATION, T::Text},
        {"phone", C::PHONE, C::SIZE - C::PHONE, T::Text},
    };
    return table;
}

std::span<const RecordField> LimitsEntry::fields() {
    using T = FieldType;
    using L = LimitsEntry;
    // The id takes the rest of the row, 28 - 8 = 20 bytes, so at most 19 characters and the
    // terminator.
    static const RecordField table[] = {
        {"level", L::LEVEL, 2, T::U16},
        {"time_limit", L::TIME_LIMIT, 2, T::S16},
        {"download_limit", L::DOWNLOAD_LIMIT, 2, T::S16},
        {"id", L::ID, L::SIZE - L::ID, T::Text},
    };
    return table;
}

HostDataBlock make_data_block(UserRecord& user, CallValues& values) {
    HostDataBlock b;
    b.current_user = &user;
    // data() of an empty vector need not be null, so null is set outright for the lookups to test.
    b.limits_table = values.limits.empty() ? nullptr : values.limits.data();
    b.limits_count = int16_t(values.limits.size());
    b.num_users = values.num_users;
    b.node_number = values.node_number;
    // The c_str() pointers, like limits.data() above, hold only while their owners stay unchanged;
    // after an edit of the values the block has to be made again.
    b.current_menu = values.current_menu.c_str();
    b.first_name = values.first_name.c_str();
    b.previous_user = values.previous_user.c_str();
    b.start_dir = values.start_dir.c_str();
    b.sys_dir = values.sys_dir.c_str();
    b.config = &values.config;
    b.host_version = values.host_version;
    b.baud = values.baud;
    return b;
}

int find_limits_entry() {
    const HostDataBlock& block = host_data_block;
    int count = block.limits_count;
    if (block.limits_table == nullptr || block.current_user == nullptr || count < 0) {
        // Without a table or a caller the answer is the count itself, the same as when no row
        // qualifies. A negative count gives 0, which caller_limits_entry still turns into null,
        // since 0 >= -1.
        return count < 0 ? 0 : count;
    }
    return limits_index(block.limits_table, count, block.current_user->level());
}

// Takes the first fit, not the best one, so rows belong in order from the highest level down. With
// levels 100, 50 and 10, a caller of level 60 gets index 1 and one of level 5 gets 3, the count.
// The index is tested before the row is read, which keeps the scan inside the table.
int limits_index(const LimitsEntry* table, int count, uint16_t level) {
    int index = 0;
    while (index < count && table[index].level() > level) ++index;
    return index;
}

// The result points into the host's table and is no copy, so it lasts only as long as that table.
const LimitsEntry* caller_limits_entry() {
    int index = find_limits_entry();
    if (host_data_block.limits_table == nullptr || index >= host_data_block.limits_count) {
        return nullptr;
    }
    return &host_data_block.limits_table[index];
}

void write_activity_file(const char* line1, const char* line2) {
    const char* dir = host_data_block.sys_dir != nullptr ? host_data_block.sys_dir : "";
    char path[4096];
    int n = std::snprintf(path, sizeof path, "%s/USERDOES.%i", dir,
                          int(host_data_block.node_number));
    // snprintf returns the length it needed, so n at or above the buffer size means a cut path,
    // which would name a different file; nothing is written then.
    if (n < 0 || size_t(n) >= sizeof path) return;
    // Mode "wb" empties an existing file first, so a shorter text leaves no remains of a longer
    // one.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    std::fputs(line1 != nullptr ? line1 : "", file);
    // The line feed is written only together with a second line, which keeps a single line free of
    // a trailing one.
    if (line2 != nullptr && *line2 != '\0') {
        std::fputc('\n', file);
        std::fputs(line2, file);
    }
    std::fclose(file);
}
