// Door runs over a scripted line: the profile of (board, key) made from
// the host's values on the first run, the host's fields taken on every
// run and the editor's kept, the host's minutes as the limit, a door node
// that is none of the board's, and never a user of ours.
#include "call/door_call.h"

#include <gtest/gtest.h>

#include "call/door_session.h"
#include "call/host_kept_password.h"
#include "tests/call/call_fixture.h"

namespace {

DoorCaller annie() {
    DoorCaller c;
    c.board = "Night Owl";
    c.record_number = 42;
    c.name = "Ann Example";
    c.alias = "Annie";
    c.level = 110;
    c.minutes_left = 45;
    c.expiration = RecordDate{31, 12, 27};
    c.host_node = 3;
    c.city = "Springfield";
    c.state = "IL";
    c.voice_phone = "217 555-0101";
    c.birth_date = RecordDate{15, 4, 71};
    c.screen_length = 24;
    return c;
}

DoorCallResult door_run(TestSystem& s, const DoorCaller& caller) {
    // The caller hangs up at once: the run takes the record and saves it.
    ScriptedLine line({}, &s.clock);
    DoorCallOptions options;
    options.ansi = false;
    options.clock = &s.clock;
    return run_door_call(*s.system, line, s.terminal, caller, options);
}

TEST(DoorCall, HostFieldsOnEveryRunEditorFieldsFromTheProfile) {
    TestSystem s;
    DoorCallResult first = door_run(s, annie());
    EXPECT_EQ(first.outcome, DoorCallResult::Outcome::LineDropped);
    EXPECT_GE(first.node, NodeRegistry::DOOR_NODE_FIRST);
    std::optional<UserRecord> made =
        s.system->store->find_door_profile("night owl", door_profile_key(42, "Annie"));
    ASSERT_TRUE(made) << "the first run makes the profile";
    EXPECT_EQ(made->name().view(), "Ann Example");
    EXPECT_EQ(made->handle().view(), "Annie");
    EXPECT_EQ(made->city().view(), "Springfield");
    EXPECT_EQ(made->state().view(), "IL");
    EXPECT_EQ(made->voice_phone().view(), "217 555-0101");
    EXPECT_EQ(made->birth_date(), (RecordDate{15, 4, 71}));
    EXPECT_EQ(made->screen_length(), 24);
    EXPECT_EQ(made->level(), 110);
    EXPECT_EQ(made->num_calls(), 1u);
    EXPECT_EQ(made->password().view(), "") << "the host-kept password stays in the run";
    EXPECT_EQ(first.before.handle().view(), "Annie");

    // The host has other values now: its own fields are taken, the
    // editor's stay the profile's.
    DoorCaller later = annie();
    later.alias = "Nightingale";
    later.level = 20;
    later.city = "Elsewhere";
    later.voice_phone = "000";
    UserRecord profile = *made;
    profile.city().assign("Bremen");
    s.system->store->save_door_profile("Night Owl", door_profile_key(42, "Annie"), profile, 0);
    door_run(s, later);
    UserRecord kept = *s.system->store->find_door_profile("Night Owl", door_profile_key(42, ""));
    EXPECT_EQ(kept.handle().view(), "Nightingale");
    EXPECT_EQ(kept.level(), 20);
    EXPECT_EQ(kept.city().view(), "Bremen");
    EXPECT_EQ(kept.voice_phone().view(), "217 555-0101");
    EXPECT_EQ(kept.num_calls(), 2u);

    // Never one of the board's users, and the run's record password is the
    // one no line input makes.
    EXPECT_EQ(s.system->store->count(), 2u);  // the sysop and Anna Berg
    EXPECT_FALSE(s.system->store->find("Ann Example"));
    EXPECT_EQ(HOST_KEPT_PASSWORD.size(), 1u);
    std::vector<std::string> log = s.log_lines();
    EXPECT_NE(joined(log).find("Door run start: door Night Owl:3, caller Annie "
                               "(record 42), a new profile"),
              std::string::npos)
        << joined(log);
    EXPECT_NE(joined(log).find("Door run end: Nightingale, nothing changed"), std::string::npos)
        << joined(log);
}

TEST(DoorCall, WithoutARecordNumberTheNameKeysTheProfile) {
    TestSystem s;
    DoorCaller c = annie();
    c.record_number = 0;
    door_run(s, c);
    EXPECT_TRUE(s.system->store->find_door_profile("Night Owl", door_profile_key(0, "ANNIE")));
    EXPECT_FALSE(s.system->store->find_door_profile("Night Owl", door_profile_key(42, "")));
}

TEST(DoorCall, NoMinutesLeftEndsAtOnceWithoutAProfile) {
    TestSystem s;
    DoorCaller c = annie();
    c.minutes_left = 0;
    ScriptedLine line({see("You have no time left on your BBS."), stay()}, &s.clock);
    DoorCallOptions options;
    options.ansi = false;
    options.clock = &s.clock;
    DoorCallResult r = run_door_call(*s.system, line, s.terminal, c, options);
    EXPECT_TRUE(line.done()) << line.report();
    EXPECT_EQ(r.outcome, DoorCallResult::Outcome::NoTimeLeft);
    EXPECT_FALSE(s.system->store->find_door_profile("Night Owl", door_profile_key(42, "")));
}

// The host's minutes are the run's limit, less this run's, with the
// sysop's minutes on top; no minutes given is no limit.
TEST(DoorSession, TheHostsMinutesAreTheLimit) {
    TestSystem s;
    std::time_t now = 1'700'000'000;
    auto clock = [&now] { return now; };
    DoorSession limited(*s.system, NodeRegistry::DOOR_NODE_FIRST, "Night Owl", "42", 5, clock);
    EXPECT_EQ(limited.time_left(), 5);
    now += 61;
    EXPECT_EQ(limited.time_left(), 4);
    limited.add_minutes(10);
    EXPECT_EQ(limited.time_left(), 14);
    now += 20 * 60;
    EXPECT_EQ(limited.time_left(), 0);
    DoorSession open(*s.system, NodeRegistry::DOOR_NODE_FIRST, "Night Owl", "42", std::nullopt,
                     clock);
    EXPECT_EQ(open.time_left(), 0xFFFF);
}

}  // namespace
