/*
 * Checks how a KEY=VALUE text changes one field of a user record, and how a record is turned back
 * into JSON and ISO dates. Text comes in as UTF-8, is held as one code page 437 byte per character
 * and leaves as UTF-8 in the JSON. Dates keep two digits of the year, so reading and showing them
 * each need a rule for the century. A text that can't be taken is a FieldError, and the tests look
 * in its message for the field and the limit.
 */
#include "system/user_fields.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/golden.h"

TEST(UserFields, SetsEveryKindOfKey) {
    UserRecord r;
    // The two UTF-8 bytes of the umlaut become the single byte 0x94, its place in code page 437.
    set_user_field(r, "city=K\u00f6ln");
    set_user_field(r, "handle=The Boss");
    set_user_field(r, "address3=Hinterhof 3");
    set_user_field(r, "level=250");
    set_user_field(r, "screen_length=50");
    // Only the last two digits of the year are kept, so 1971 is stored as 71.
    set_user_field(r, "birth_date=5,3,1971");
    set_user_field(r, "user_flags=0x6002");
    EXPECT_EQ(r.city().view(), "K\x94ln");
    EXPECT_EQ(r.handle().view(), "The Boss");
    EXPECT_EQ(r.address3().view(), "Hinterhof 3");
    EXPECT_EQ(r.level(), 250);
    EXPECT_EQ(r.screen_length(), 50);
    EXPECT_EQ(r.birth_date(), (RecordDate{5, 3, 71}));
    EXPECT_EQ(r.user_flags(), 0x6002u);
    // Without 0x the number is decimal, and it replaces the whole field: the result is 10, not
    // 0x600A, which would be the old and new bits together.
    set_user_field(r, "user_flags=10");
    EXPECT_EQ(r.user_flags(), 10u);
    set_user_field(r, "birth_date=1,12,99");
    EXPECT_EQ(r.birth_date(), (RecordDate{1, 12, 99}));
    // An empty value clears a text field. A birth date may not be emptied this way; it is among
    // the refusals further down.
    set_user_field(r, "city=");
    EXPECT_EQ(r.city().view(), "");
}

// Dates as people write them (ISO 8601) and in the earlier day,month,year
// form; the record keeps two digits of the year.
TEST(UserFields, DatesInBothForms) {
    struct Case {
        const char* set;
        RecordDate birth;
    };
    // Different centuries can end in the same two digits: 1904 is stored as 4 and 2000 as 0. The
    // leap day 29,2,00 is accepted, so its year has to be read as 2000, because 1900 had no 29
    // February.
    const Case cases[] = {
        {"birth_date=1971-03-05", {5, 3, 71}},   {"birth_date=2026-12-22", {22, 12, 26}},
        {"birth_date=2000-02-29", {29, 2, 0}},   {"birth_date=1904-02-29", {29, 2, 4}},
        {"birth_date=5,3,71", {5, 3, 71}},       {"birth_date=5,3,1971", {5, 3, 71}},
        {"birth_date=29,2,00", {29, 2, 0}},      {"birth_date=31,12,2099", {31, 12, 99}},
    };
    for (const Case& c : cases) {
        UserRecord r;
        set_user_field(r, c.set);
        EXPECT_EQ(r.birth_date(), c.birth) << c.set;
    }
    UserRecord r;
    set_user_field(r, "expiration_date=2027-06-30");
    EXPECT_EQ(r.expiration_date(), (RecordDate{30, 6, 27}));
    set_user_field(r, "expiration_date=");
    // The empty value is stored as the all-zero date.
    EXPECT_EQ(r.expiration_date(), (RecordDate{})) << "empty: never expires";
}

TEST(UserFields, IsoDatesForPeople) {
    std::time_t in_2026 = 1'797'897'600;  // 2026-12-22 00:00:00 UTC
    struct Case {
        RecordDate date;
        const char* field;
        const char* shown;
    };
    // The field helps to choose the century. With 2026 as the current year, a birth year 26 is
    // shown as 2026, but 27 would lie ahead and becomes 1927. An expiration date may lie ahead, so
    // 71 there is 2071, while the birth year 71 is 1971. An all-zero date is shown as a dash.
    const Case cases[] = {
        {{22, 12, 26}, "last_date", "2026-12-22"},  {{5, 3, 71}, "birth_date", "1971-03-05"},
        {{5, 3, 26}, "birth_date", "2026-03-05"},   {{5, 3, 27}, "birth_date", "1927-03-05"},
        {{1, 1, 0}, "first_login", "2000-01-01"},   {{30, 6, 71}, "expiration_date", "2071-06-30"},
        {{0, 0, 0}, "last_date", "-"},              {{0, 0, 0}, "birth_date", "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iso_date(c.date, c.field, in_2026), c.shown) << c.field << " " << c.shown;
    }
}

// Each switch of the form by name, yes or no in any case, touches its own
// bit only; IBM graphics is the one whose Yes clears its bit.
TEST(UserFields, SwitchesByName) {
    // yes_sets is false where Yes clears the bit instead of setting it.
    struct Case {
        const char* key;
        uint32_t bit;
        bool yes_sets;
    };
    const Case cases[] = {
        {"ansi", 0x2, true},         {"pause", 0x4, true},        {"clear_screen", 0x8, true},
        {"hotkeys", 0x10, true},     {"ibm_graphics", 0x20, false}, {"fs_editor", 0x40, true},
        {"hidden", 0x800, true},     {"avatar", 0x2000, true},    {"avatar_plus", 0x4000, true},
    };
    // A switch added to user_switches() without a row here fails at once, so none goes untested.
    ASSERT_EQ(user_switches().size(), std::size(cases));
    for (const Case& c : cases) {
        // Starting from no bits and from all bits shows a change in either direction and any
        // neighbouring bit that is touched by mistake.
        for (uint32_t start : {0u, 0xFFFFFFFFu}) {
            UserRecord r;
            r.set_user_flags(start);
            set_user_field(r, std::string(c.key) + "=Yes");
            // For ibm_graphics from 0xFFFFFFFF, Yes must give 0xFFFFFFDF and no 0xFFFFFFFF again;
            // from 0, Yes leaves 0 and no gives 0x20.
            uint32_t on = c.yes_sets ? (start | c.bit) : (start & ~c.bit);
            EXPECT_EQ(r.user_flags(), on) << c.key << "=Yes from " << start;
            set_user_field(r, std::string(c.key) + "=no");
            uint32_t off = c.yes_sets ? (start & ~c.bit) : (start | c.bit);
            EXPECT_EQ(r.user_flags(), off) << c.key << "=no from " << start;
            set_user_field(r, std::string(c.key) + "=YES");
            const UserSwitch* sw = nullptr;
            for (const UserSwitch& s : user_switches()) {
                if (std::string_view(s.key) == c.key) sw = &s;
            }
            ASSERT_NE(sw, nullptr) << c.key;
            // switch_on answers in terms of the name and not of the bit, so after Yes it must be
            // true for ibm_graphics as well, whose bit is then clear.
            EXPECT_TRUE(switch_on(r, *sw)) << c.key;
        }
    }
}

TEST(UserFields, NameAndTodaysMinutes) {
    UserRecord r;
    r.name().assign("Anna");
    // Blanks around the name are cut off, while the one inside it stays.
    set_user_field(r, "name=  Anna Berg  ");
    EXPECT_EQ(r.name().view(), "Anna Berg");
    set_user_field(r, "name=J\u00fcrgen");
    EXPECT_EQ(r.name().view(), "J\x81rgen");
    r.set_minutes_used_today(55);
    set_user_field(r, "minutes_used_today=0");
    EXPECT_EQ(r.minutes_used_today(), 0);
    set_user_field(r, "minutes_used_today=90");
    EXPECT_EQ(r.minutes_used_today(), 90);
}

TEST(UserFields, RefusalsNameTheFieldAndItsLimit) {
    struct Case {
        const char* set;
        const char* message_part;
    };
    // The long texts are one past their limit, such as 26 characters for a city of 25 and 9 for a
    // language of 8; 0x100000000 is one past 32 bits. Hexadecimal is taken for user_flags but not
    // for level. A password and num_calls are unknown keys here, so neither can be set by this
    // route.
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
        {"name=   ", "name: a user needs a name"},
        {"name=12345678901234567890123456789012345678901", "name: at most"},
        {"birth_date=1971-02-29", "birth_date: no such day"},
        {"birth_date=2000-02-30", "birth_date: no such day"},
        {"birth_date=1971-13-01", "birth_date: no such day"},
        {"birth_date=1899-12-31", "birth_date: the year as 1900 to 2099"},
        {"birth_date=71-3-5", "birth_date: must be YYYY-MM-DD"},
        {"birth_date=1971/03/05", "birth_date: must be YYYY-MM-DD"},
        {"birth_date=1971-03-5x", "birth_date: must be YYYY-MM-DD"},
        {"birth_date=", "birth_date: must be YYYY-MM-DD"},
        {"birth_date=31,4,71", "birth_date: no such day"},
        {"expiration_date=2027-00-10", "expiration_date: no such day"},
        {"hidden=1", "hidden: must be yes or no"},
        {"ibm_graphics=", "ibm_graphics: must be yes or no"},
        {"minutes_used_today=-5", "minutes_used_today: must be a number from 0 to 32767"},
        {"minutes_used_today=40000", "minutes_used_today"},
        {"num_calls=3", "unknown key"},
        {"city", "is not KEY=VALUE"},
    };
    for (const Case& c : cases) {
        // Each row gets a blank record, so no refusal depends on what an earlier row left behind.
        UserRecord r;
        try {
            set_user_field(r, c.set);
            ADD_FAILURE() << c.set << " was accepted";
        } catch (const FieldError& e) {
            // Only a part of the message is compared, so rows that give just the field's name
            // leave the wording open.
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
    // The seconds are left out of the JSON: 13, 7, 59 is expected as [13, 7].
    r.set_last_time({13, 7, 59});
    r.set_user_flags(0x6002);
    r.set_minutes_used_today(-3);
    std::string json = user_json(r);
    EXPECT_EQ(json.find("secret"), std::string::npos);
    // The closing quote is part of the search, so that the key last_password_change, which is
    // allowed, doesn't match.
    EXPECT_EQ(json.find("password\""), std::string::npos) << "no password key at all";
    // The braces in two of the parts fix the ends of the object: record_number comes first and
    // cur_msg_group last. The flags are written in decimal, 0x6002 as 24578, and negative minutes
    // keep their sign.
    for (const char* part :
         {"{\"record_number\": 7, ", "\"name\": \"Anna \\\"A\\\" Berg\\\\\"",
          "\"city\": \"K\u00f6ln\"", "\"birth_date\": [5, 3, 71]", "\"last_time\": [13, 7]",
          "\"user_flags\": 24578", "\"minutes_used_today\": -3", "\"cur_msg_group\": 0}",
          "\"last_password_change\": [0, 0, 0]"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
}

// Every byte of `user show --json` as it has always been, for whoever
// reads it: a record of random bytes in every field, texts with a quote, a
// backslash and every control byte the record can hold, and a blank one.
TEST(UserFields, JsonKeepsEveryByte) {
    UserRecord noisy;
    // The C++ standard fixes the numbers mt19937 gives for a seed, so seed 5 fills the record with
    // the same bytes on every platform and the golden file stays valid. Changing the seed or the
    // number of draws changes the expected text.
    std::mt19937 random(5);
    for (uint8_t& b : noisy.bytes) b = uint8_t(random());
    // Assigned after the random fill, which would otherwise overwrite it.
    noisy.name().assign("Anna \"A\" Berg\\\x01\x08\x0C\x1B\x7F\xFA");
    std::string lines = user_json(noisy) + "\n" + user_json(UserRecord{}) + "\n";
    EXPECT_EQ(lines, golden("user.json"));
}
