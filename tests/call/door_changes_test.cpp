// What a door run changed, in the names and forms `user set` takes.
#include "call/door_changes.h"

#include <gtest/gtest.h>

namespace {

TEST(DoorChanges, FieldsInUserSetsNamesAndForms) {
    UserRecord before;
    before.city().assign("Ulm");
    before.set_user_flags(UF_ANSI);
    UserRecord after = before;
    // Code page 437 in the record: 0x94 is the o umlaut, which comes out as the UTF-8 bytes C3 B6.
    after.city().assign("K\x94ln");
    after.set_birth_date({15, 4, 71});
    after.set_user_flags(UF_ANSI | UF_HOT_KEYS);
    // A changed password must not show up among the changes.
    after.password().assign("never");
    FieldChanges changes = changed_fields(before, after);
    // UF_ANSI was set before and after, so only the hot keys are listed.
    EXPECT_EQ(changes, (FieldChanges{{"city", "K\xc3\xb6ln"},
                                     {"birth_date", "1971-04-15"},
                                     {"hotkeys", "yes"}}));
    EXPECT_EQ(changes_json(changes),
              "{\n  \"city\": \"K\xc3\xb6ln\",\n  \"birth_date\": \"1971-04-15\",\n  "
              "\"hotkeys\": \"yes\"\n}\n");
    EXPECT_EQ(changes_json(changed_fields(before, before)), "{}\n");
}

}  // namespace
