#include "system/user_fields.h"

#include <gtest/gtest.h>

TEST(UserFields, SetsEveryKindOfKey) {
    UserRecord r;
    set_user_field(r, "city=K\u00f6ln");
    set_user_field(r, "handle=The Boss");
    set_user_field(r, "address3=Hinterhof 3");
    set_user_field(r, "level=250");
    set_user_field(r, "screen_length=50");
    set_user_field(r, "birth_date=5,3,1971");
    set_user_field(r, "user_flags=0x6002");
    EXPECT_EQ(r.city().view(), "K\x94ln");
    EXPECT_EQ(r.handle().view(), "The Boss");
    EXPECT_EQ(r.address3().view(), "Hinterhof 3");
    EXPECT_EQ(r.level(), 250);
    EXPECT_EQ(r.screen_length(), 50);
    EXPECT_EQ(r.birth_date(), (RecordDate{5, 3, 71}));
    EXPECT_EQ(r.user_flags(), 0x6002u);
    set_user_field(r, "user_flags=10");
    EXPECT_EQ(r.user_flags(), 10u);
    set_user_field(r, "birth_date=1,12,99");
    EXPECT_EQ(r.birth_date(), (RecordDate{1, 12, 99}));
    set_user_field(r, "city=");
    EXPECT_EQ(r.city().view(), "");
}

TEST(UserFields, RefusalsNameTheFieldAndItsLimit) {
    struct Case {
        const char* set;
        const char* message_part;
    };
    const Case cases[] = {
        {"city=12345678901234567890123456", "city: at most 25 characters"},
        {"voice_phone=1234567890123456", "voice_phone: at most 15 characters"},
        {"language=123456789", "language: at most 8 characters"},
        {"city=\u4e16", "city: the character U+4E16 is not in code page 437"},
        {"level=65536", "level: must be a number from 0 to 65535"},
        {"level=0x10", "level"},
        {"level=-1", "level"},
        {"birth_date=5,3", "birth_date"},
        {"birth_date=5,3,71,2", "birth_date"},
        {"birth_date=32,1,71", "birth_date"},
        {"user_flags=0x100000000", "user_flags"},
        {"password=x", "unknown key \"password\""},
        {"name=x", "unknown key \"name\""},
        {"num_calls=3", "unknown key"},
        {"city", "is not KEY=VALUE"},
    };
    for (const Case& c : cases) {
        UserRecord r;
        try {
            set_user_field(r, c.set);
            ADD_FAILURE() << c.set << " was accepted";
        } catch (const FieldError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.set << ": " << e.what();
        }
    }
}

TEST(UserFields, JsonIsFlatAndNeverHoldsThePassword) {
    UserRecord r;
    r.set_record_number(7);
    r.name().assign("Anna \"A\" Berg\\");
    r.password().assign("secret");
    r.city().assign("K\x94ln");
    r.set_birth_date({5, 3, 71});
    r.set_last_time({13, 7, 59});
    r.set_user_flags(0x6002);
    r.set_minutes_used_today(-3);
    std::string json = user_json(r);
    EXPECT_EQ(json.find("secret"), std::string::npos);
    EXPECT_EQ(json.find("password\""), std::string::npos) << "no password key at all";
    for (const char* part :
         {"{\"record_number\": 7, ", "\"name\": \"Anna \\\"A\\\" Berg\\\\\"",
          "\"city\": \"K\u00f6ln\"", "\"birth_date\": [5, 3, 71]", "\"last_time\": [13, 7]",
          "\"user_flags\": 24578", "\"minutes_used_today\": -3", "\"cur_msg_group\": 0}",
          "\"last_password_change\": [0, 0, 0]"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
}

TEST(UserFields, JsonEscapesControlCharacters) {
    EXPECT_EQ(json_string("a\x01\n\"b"), "\"a\\u0001\\n\\\"b\"");
}
