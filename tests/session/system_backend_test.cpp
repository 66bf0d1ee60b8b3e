/*
 * Runs caller sessions against a real user store in a temporary directory and checks what reaches
 * the store, the SessionHost and the log. SetUp builds a new system for each test, with one
 * caller, Anna Berg, beside the sysop. The session reads the time from the fixture's now, so a
 * test moves the clock by adding seconds. The usual order is to save changes to the stored record,
 * create the session and its host, call begin with a fresh copy of the record, move the clock,
 * then save or end. Results are read back from the store, not only from the host.
 */
#include "session/system_backend.h"

#include <gtest/gtest.h>

#include "tests/support/store_fault.h"
#include "tests/support/temp_dir.h"

namespace {

// Keeps everything sent, so that a test can search the text the caller would have seen. Reads add
// no input and report the line as still up.
struct QuietChannel : Line {
    std::string sent;
    void send(std::string_view bytes) override { sent += bytes; }
    bool read_available(std::string&) override { return true; }
    void wait_input(int64_t) override {}
};

struct SessionFixture : ::testing::Test {
    TempDir dir;
    // Built from dir, so dir has to be declared before it.
    std::string sys = dir / "sys";
    // A pointer because the system can only be opened once SetUp has created it on disk. Sessions
    // work on this object, so they must not outlive it.
    std::unique_ptr<SystemFiles> system;
    std::time_t now = 1'766'400'000;  // 2025-12-22 10:40 UTC
    QuietChannel channel;
    Terminal terminal{Charset::Utf8, true};

    void SetUp() override {
        create_system(sys, "Sy Sop", "sysop-pw");
        system = std::make_unique<SystemFiles>(open_system(sys));
        UserRecord anna;
        anna.name().assign("Anna Berg");
        anna.set_level(10);
        system->store->add(anna, "tulpe", now - 86400 * 30);
        system->store->set_last_caller("Bert Brandt");
    }
    // Returns a copy of the row as it is now; changing the copy does nothing until it is saved.
    // The name must be in the store, since the result of find is dereferenced unchecked. The
    // lower-case default finds "Anna Berg".
    UserRecord stored(const char* name = "anna berg") { return *system->store->find(name); }
    // The plain password is handed in separately because the store gives back records with an
    // empty password field. The callback captures the fixture, so later changes to now reach a
    // running session.
    std::unique_ptr<SystemBackend> session(const char* password = "tulpe") {
        return std::make_unique<SystemBackend>(*system, 3, password, [this] { return now; });
    }
};

}  // namespace

TEST_F(SessionFixture, BeginFillsTheDataBlockAndCountsTheCall) {
    UserRecord before = stored();
    before.set_minutes_used_today(45);
    // The day differs from that of now, so begin must drop the 45 minutes instead of carrying them
    // over.
    before.set_last_date(record_date(now - 86400));  // yesterday
    system->store->save(before);

    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    EXPECT_EQ(host.first_name, "Anna");
    // The host gets the caller before this one, so begin has to read that name before it stores
    // Anna as the last caller, which is checked at the end.
    EXPECT_EQ(host.previous_user, "Bert Brandt");
    EXPECT_EQ(host.current_menu, "MAIN");
    // The sysop from create_system and Anna.
    EXPECT_EQ(host.num_users, 2);
    EXPECT_EQ(host.node_number, 3);
    EXPECT_EQ(host.sys_dir, sys);
    EXPECT_EQ(host.host_version, 0x210);
    EXPECT_EQ(host.baud, 0u);
    EXPECT_EQ(host.config.sysop_name().view(), "Sy Sop");
    EXPECT_EQ(host.limits.size(), 2u);
    EXPECT_EQ(host.user.password().view(), "tulpe") << "in memory for the run";

    // Read again after begin alone: the call is counted at login, without waiting for end.
    UserRecord after = stored();
    EXPECT_EQ(after.num_calls(), 1u);
    EXPECT_EQ(after.last_date(), record_date(now));
    EXPECT_EQ(after.last_time().hour, record_time(now).hour);
    EXPECT_EQ(after.minutes_used_today(), 0) << "a new day";
    EXPECT_EQ(after.password().view(), "") << "never in the store";
    EXPECT_EQ(system->store->last_caller(), "Anna Berg");
}

TEST_F(SessionFixture, SameDayKeepsTheMinutesAndEndAddsThisCall) {
    UserRecord before = stored();
    before.set_minutes_used_today(20);
    before.set_last_date(record_date(now));
    system->store->save(before);

    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    EXPECT_EQ(host.user.minutes_used_today(), 20);
    // Level 10 has 60 minutes a day in the shipped table.
    EXPECT_EQ(s->time_left(), 40);
    // 450 seconds are 7 whole minutes; the odd 30 seconds are dropped. That leaves 60 - 20 - 7 =
    // 33.
    now += 7 * 60 + 30;
    EXPECT_EQ(s->time_online(), 7);
    EXPECT_EQ(s->time_left(), 33);
    // Each step moves the time left by one minute: 33 goes to 35 after two steps up, then to 34
    // after one down.
    s->adjust_step(+1);
    s->adjust_step(+1);
    EXPECT_EQ(s->time_left(), 35);
    s->adjust_step(-1);
    EXPECT_EQ(s->time_left(), 34);
    s->end(host);
    // 20 from before plus 7 online. The steps above change only the time left, not the minutes
    // booked.
    EXPECT_EQ(stored().minutes_used_today(), 27);
    EXPECT_EQ(stored().total_time_used(), 7u);
}

TEST_F(SessionFixture, TimeUsedUpEndsTheSession) {
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    std::string reason;
    EXPECT_TRUE(s->keep_going(host, reason));
    now += 61 * 60;
    // Without this the 3660 idle seconds would also exceed the inactivity limit, and the reason
    // could be the wrong one.
    s->note_input();  // a caller who keeps typing
    EXPECT_EQ(s->time_left(), 0);
    EXPECT_FALSE(s->keep_going(host, reason));
    EXPECT_NE(reason.find("time for today"), std::string::npos) << reason;
    s->adjust_step(-1);
    EXPECT_EQ(s->time_left(), 0) << "never below 0";
}

TEST_F(SessionFixture, SysopHasNoLimitWithoutAnEntryBelowHisLevel) {
    UserRecord low = stored();
    low.set_level(5);  // below every row of the table
    system->store->save(low);
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    // With no matching row the value stays at 0xFFFF; the 1000 minutes online are not taken off
    // it.
    now += 1000 * 60;
    EXPECT_EQ(s->time_left(), 0xFFFF);
}

TEST_F(SessionFixture, AChangedPasswordBecomesANewHashAndToday) {
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    // Moves to another date, so the date of the change must come from the clock at the save and
    // not from the start of the session.
    now += 86400 * 2;
    host.user.password().assign("nelke");
    std::string error;
    EXPECT_TRUE(s->save_record(host.user, error)) << error;
    EXPECT_TRUE(system->store->check_password("anna berg", "nelke"));
    EXPECT_FALSE(system->store->check_password("anna berg", "tulpe"));
    EXPECT_EQ(stored().last_password_change(), record_date(now));
    // save_record also writes the new date into the record it was given, which keeps the host's
    // copy in step with the store.
    EXPECT_EQ(host.user.last_password_change(), record_date(now));
    EXPECT_EQ(stored().password().view(), "");
    // The same password again is no change.
    host.user.city().assign("Bonn");
    EXPECT_TRUE(s->save_record(host.user, error)) << error;
    EXPECT_TRUE(system->store->check_password("anna berg", "nelke"));
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find("node 3  Password of Anna Berg changed"), std::string::npos) << log;
    // The log names the user whose password changed but must not contain the password itself.
    EXPECT_EQ(log.find("nelke"), std::string::npos);
}

TEST_F(SessionFixture, LogLinesCarryTheNode) {
    auto s = session();
    // Byte 0x84 is a-umlaut in code page 437; the log file holds it as UTF-8.
    s->log("Starting Pelorand V1.01 \x84");
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find(" node 3  Starting Pelorand V1.01 \u00e4\n"), std::string::npos) << log;
}

TEST_F(SessionFixture, InactivityEndsTheCall) {
    // The steps of 299 and 1 seconds below only make sense with a limit of 300, so the test stops
    // here if the default differs.
    ASSERT_EQ(system->config.inactivity_seconds, 300);
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    std::string reason;
    now += 299;
    EXPECT_TRUE(s->keep_going(host, reason));
    s->note_input();
    now += 299;
    EXPECT_TRUE(s->keep_going(host, reason)) << "a key starts the time again";
    // 299 + 1 makes exactly 300 seconds since the last key: reaching the limit is enough to end
    // the call.
    now += 1;
    EXPECT_FALSE(s->keep_going(host, reason));
    EXPECT_NE(reason.find("300 seconds"), std::string::npos) << reason;
    EXPECT_NE(read_file(sys + "/pelorand.log").find("node 3  Inactivity time-out"),
              std::string::npos);

    // Changed while the session is running. The call must still end, but for the used-up day, so
    // the reason may not speak of seconds.
    system->config.inactivity_seconds = 0;  // never
    now += 100000;
    s->note_input();
    now += 100000;
    std::string none;
    EXPECT_EQ(s->time_left(), 0);  // the day's hour is gone, though
    EXPECT_FALSE(s->keep_going(host, none));
    EXPECT_EQ(none.find("seconds"), std::string::npos) << none;
}

// A save the store refuses is reported with the store's words and changes
// nothing: not the row, not the hash, not the session's idea of the
// password, so the same change goes through once the store takes it.
TEST_F(SessionFixture, AFailedSaveIsReportedAndChangesNothing) {
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    RecordDate changed_before = host.user.last_password_change();
    now += 86400 * 2;
    host.user.password().assign("nelke");
    host.user.city().assign("Bonn");
    // From here writes to the users table fail with this text, while reads go on working, as the
    // checks through stored() need them to.
    ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "disk full"));
    std::string error;
    EXPECT_FALSE(s->save_record(host.user, error));
    EXPECT_NE(error.find("users.db"), std::string::npos) << error;
    EXPECT_NE(error.find("disk full"), std::string::npos) << error;
    EXPECT_NE(stored().city().view(), "Bonn");
    EXPECT_TRUE(system->store->check_password("anna berg", "tulpe"));
    EXPECT_EQ(host.user.last_password_change(), changed_before);
    EXPECT_EQ(read_file(sys + "/pelorand.log").find("Password of"), std::string::npos);

    ASSERT_TRUE(allow_store_writes(sys + "/users.db"));
    error.clear();
    // The record still carries "nelke". The session must still compare it with "tulpe", or it
    // would see no change and leave the old hash in place.
    EXPECT_TRUE(s->save_record(host.user, error)) << error;
    EXPECT_EQ(stored().city().view(), "Bonn");
    EXPECT_TRUE(system->store->check_password("anna berg", "nelke"));
}

// The login's count of the call is the call's first save: when the store
// refuses it, the plug-in never starts and the log says why.
TEST_F(SessionFixture, ACallWhoseCountCannotBeSavedEndsAtOnce) {
    // Set before begin, because begin makes the save that is meant to fail.
    ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "database is locked"));
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    // begin's failure shows up here: the run returns SaveFailed, and end then returns false as
    // well.
    EXPECT_EQ(host.run_plugin_once(), SessionHost::End::SaveFailed);
    EXPECT_FALSE(s->end(host));
    EXPECT_EQ(stored().num_calls(), 0u);
    EXPECT_NE(channel.sent.find(SAVE_FAILED_TEXT), std::string::npos) << channel.sent;
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find("node 3  Cannot save the record of Anna Berg: " + sys +
                       "/users.db: cannot save a user: database is locked; the call ends"),
              std::string::npos)
        << log;
}
