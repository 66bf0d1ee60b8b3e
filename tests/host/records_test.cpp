// The records' byte layouts: every documented field at its offset and size.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/records.h"

namespace {

// One row of a layout table: the name finds the field, and offset and size are in bytes.
struct Expected {
    const char* name;
    uint16_t offset;
    uint16_t size;
};

// Matches fields by name, so their order does not matter. Equal counts together with finding each
// expected name mean that no named field is missing or extra. The ASSERT leaves only this helper,
// at the first name not found.
void expect_layout(std::span<const RecordField> fields, std::initializer_list<Expected> expected) {
    std::map<std::string, RecordField> by_name;
    for (const RecordField& f : fields) by_name.emplace(f.name, f);
    EXPECT_EQ(by_name.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        auto it = by_name.find(e.name);
        ASSERT_NE(it, by_name.end());
        EXPECT_EQ(it->second.offset, e.offset);
        EXPECT_EQ(it->second.size, e.size);
    }
}

}  // namespace

// The rows may leave gaps: city ends at 0x0B0 and address1 starts at 0x0E3. Bytes in between
// belong to no row, but the sizeof check still holds the whole record at 1024.
TEST(Records, UserRecordLayout) {
    EXPECT_EQ(sizeof(UserRecord), 1024u);
    expect_layout(UserRecord::fields(),
                  {{"record_number", 0x000, 4}, {"name", 0x004, 36}, {"handle", 0x028, 36},
                   {"password", 0x04C, 20}, {"level", 0x060, 2}, {"country", 0x062, 26},
                   {"state", 0x07C, 26}, {"city", 0x096, 26}, {"address1", 0x0E3, 51},
                   {"address2", 0x116, 51}, {"address3", 0x149, 51}, {"birth_date", 0x1F1, 3},
                   {"voice_phone", 0x1F4, 16}, {"data_phone", 0x204, 16},
                   {"fax_phone", 0x214, 16}, {"language", 0x227, 9}, {"screen_width", 0x230, 2},
                   {"screen_length", 0x232, 2}, {"minutes_used_today", 0x234, 4},
                   {"num_calls", 0x238, 4}, {"num_downloads", 0x23C, 4},
                   {"kb_downloaded", 0x240, 4}, {"num_uploads", 0x244, 4},
                   {"kb_uploaded", 0x248, 4}, {"num_posted", 0x24C, 4}, {"last_date", 0x250, 3},
                   {"last_time", 0x253, 3}, {"last_password_change", 0x256, 3},
                   {"last_new_files_check", 0x259, 3}, {"user_flags", 0x260, 4},
                   {"total_time_used", 0x360, 4}, {"expiration_date", 0x364, 3},
                   {"first_login", 0x371, 3}, {"kb_used_today", 0x374, 4},
                   {"cur_file_area", 0x380, 2}, {"cur_msg_area", 0x382, 2},
                   {"cur_file_group", 0x3A9, 2}, {"cur_msg_group", 0x3AB, 2}});
}

TEST(Records, ConfigRecordLayout) {
    // The sizes chain up: sysop_name at 0x051 plus 0x24 ends at 0x075, where text_dir starts. The
    // last text, phone, runs to the record's end: 0x632 plus 0x1CE is 0x800, or 2048.
    EXPECT_EQ(sizeof(ConfigRecord), 2048u);
    // A text's size is the distance to the next listed field.
    expect_layout(ConfigRecord::fields(),
                  {{"sysop_name", 0x051, 0x24}, {"text_dir", 0x075, 0x3D},
                   {"menu_dir", 0x0B2, 0x3D}, {"msg_dir", 0x0EF, 0x3D},
                   {"upload_dir", 0x12C, 0x7A}, {"new_user_level", 0x1A6, 2},
                   {"inactivity_time", 0x1B2, 2}, {"max_sysop_pages", 0x1B4, 2},
                   {"date_order", 0x1BA, 2}, {"num_nodes", 0x1BC, 2},
                   {"nodelist_dir", 0x221, 0x29D}, {"private_upload_dir", 0x4BE, 0x49},
                   {"plugin_dir", 0x507, 0x43}, {"system_name", 0x54A, 0x24},
                   {"mask_char", 0x56E, 1}, {"location", 0x60E, 0x24}, {"phone", 0x632, 0x1CE}});
}

TEST(Records, LimitsEntryLayout) {
    EXPECT_EQ(sizeof(LimitsEntry), 28u);
    expect_layout(LimitsEntry::fields(), {{"level", 0, 2},
                                          {"time_limit", 2, 2},
                                          {"download_limit", 4, 2},
                                          {"id", 8, 20}});
}

// The typed accessors write little-endian at the documented offsets and
// touch no other byte.
TEST(Records, AccessorsWriteInPlace) {
    UserRecord user;
    // A filler that is not zero lets a stray write of zeros show up against the copy taken next.
    std::memset(user.bytes, 0xEE, sizeof user.bytes);
    UserRecord before = user;
    user.set_level(0x1234);
    user.set_user_flags(0xA1B2C3D4);
    user.set_birth_date({5, 3, 71});
    user.set_last_time({21, 15, 9});
    // As four little-endian bytes -2 is FE FF FF FF, so the first and last byte checked below show
    // both the byte order and the sign.
    user.set_minutes_used_today(-2);
    user.city().assign("Bergen");
    EXPECT_EQ(user.bytes[0x060], 0x34);
    EXPECT_EQ(user.bytes[0x061], 0x12);
    EXPECT_EQ(user.bytes[0x260], 0xD4);
    EXPECT_EQ(user.bytes[0x263], 0xA1);
    EXPECT_EQ(user.bytes[0x1F1], 5);
    EXPECT_EQ(user.bytes[0x1F2], 3);
    EXPECT_EQ(user.bytes[0x1F3], 71);
    EXPECT_EQ(user.bytes[0x253], 21);
    EXPECT_EQ(user.bytes[0x234], 0xFE);
    EXPECT_EQ(user.bytes[0x237], 0xFF);
    // Reads up to the first zero byte, so it also shows that assign ended the text; otherwise the
    // 0xEE filler would follow.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(user.bytes + 0x096)), "Bergen");
    EXPECT_EQ(user.minutes_used_today(), -2);
    // Everything outside the written fields is as it was.
    auto inside = [](size_t i) {
        // All 26 bytes of city are exempt, so the test does not fix what assign leaves after the
        // terminator.
        return (i >= 0x060 && i < 0x062) || (i >= 0x260 && i < 0x264) ||
               (i >= 0x1F1 && i < 0x1F4) || (i >= 0x253 && i < 0x256) ||
               (i >= 0x234 && i < 0x238) || (i >= 0x096 && i < 0x096 + 26);
    };
    for (size_t i = 0; i < UserRecord::SIZE; ++i) {
        if (!inside(i)) {
            ASSERT_EQ(user.bytes[i], before.bytes[i]) << "byte " << i;
        }
    }
    // The packed group fields start at odd offsets.
    user.bytes[0x3A9] = 0x02;
    user.bytes[0x3AA] = 0x01;
    EXPECT_EQ(user.cur_file_group(), 0x0102);
}

TEST(Records, TextNeverExceedsItsField) {
    UserRecord user;
    std::memset(user.bytes, 'x', sizeof user.bytes);
    user.password().assign("a-password-longer-than-twenty-bytes");
    EXPECT_EQ(user.password().view(), "a-password-longer-t");  // 19 and the terminator
    EXPECT_EQ(user.bytes[0x04C + 19], 0);
    // The password's 20 bytes from 0x04C end just before 0x060, so this is the first byte an
    // overrun would hit.
    EXPECT_EQ(user.bytes[0x060], 'x');  // level untouched
}

// The table runs from the highest level down, and the first entry whose level is not above the
// caller's is taken: 15 passes over 100 and 20 and stops at 10, index 2. A caller below every
// entry, such as 9, gets the entry count, 3, as the index, and caller_limits_entry gives null.
TEST(Records, FindLimitsEntryTakesFirstNotAbove) {
    UserRecord user;
    LimitsEntry table[3];
    table[0].set_level(100);
    table[1].set_level(20);
    table[2].set_level(10);
    host_data_block = HostDataBlock{};
    host_data_block.current_user = &user;
    host_data_block.limits_table = table;
    host_data_block.limits_count = 3;
    struct Case {
        uint16_t level;
        int index;
    } cases[] = {{100, 0}, {65535, 0}, {99, 1}, {20, 1}, {15, 2}, {10, 2}, {9, 3}, {0, 3}};
    for (const Case& c : cases) {
        user.set_level(c.level);
        EXPECT_EQ(find_limits_entry(), c.index) << "level " << c.level;
        EXPECT_EQ(caller_limits_entry() == nullptr, c.index == 3);
    }
    // The global block points at this test's local user and table, so it is cleared before they go
    // out of scope.
    host_data_block = HostDataBlock{};
}
