/*
 * Drives a system backend through whole calls: begin counts the call and fills the host's data,
 * the clocks run, records are saved, and end books the minutes. The fixture owns the calendar
 * time, which the backend reads through a function, so a test moves time by changing one number.
 * Changes are made in the host's copy of the user and checked by reading the store afresh. The
 * later tests make the store refuse writes, from outside or through a store in memory, and follow
 * the held screen until the save succeeds or the retry time is over.
 */
#include "call/system_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <memory>

#include "tests/support/store_fault.h"
#include "tests/support/system_dir.h"

namespace {

// Keeps what is sent for the tests to search and never delivers a key. Its wait returns at once,
// so a test on this line takes no real time for waiting.
struct QuietChannel : Line {
    std::string sent;
    void send(std::string_view bytes) override { sent += bytes; }
    bool read_available(std::string&) override { return true; }
    void wait(std::chrono::nanoseconds, std::span<const int>) override {}
};

struct SessionFixture : ::testing::Test, SystemDir {
    std::time_t now = 1'766'400'000;  // 2025-12-22 10:40 UTC
    QuietChannel channel;
    Terminal terminal{Charset::Utf8, true};

    // create() has to come first, as it sets up the system whose store is used here. Anna becomes
    // the second user beside the sysop, at level 10, with a password set 30 days ago.
    void SetUp() override {
        create();
        UserRecord anna;
        anna.name().assign("Anna Berg");
        anna.set_level(10);
        system->store->add(anna, "tulpe", now - 86400 * 30);
        system->store->set_last_caller("Bert Brandt");
    }
    // Reads a fresh copy from the store, so a change in the host's record shows here only once it
    // is saved. The name must exist, as the result is not checked.
    UserRecord stored(const char* name = "anna berg") { return *system->store->find(name); }
    // A backend for node 3, given the password as typed at login. The clock function reads the
    // fixture's member at each call, so moving `now` also moves a session that is already running.
    std::unique_ptr<SystemBackend> session(const char* password = "tulpe") {
        return std::make_unique<SystemBackend>(*system, 3, password, [this] { return now; });
    }
};

}  // namespace

TEST_F(SessionFixture, BeginFillsTheDataBlockAndCountsTheCall) {
    UserRecord before = stored();
    before.set_minutes_used_today(45);
    // The stored date is what tells a new day: with yesterday's date the 45 minutes are dropped at
    // begin, with today's they would stay.
    before.set_last_date(record_date(now - 86400));  // yesterday
    system->store->save(before);

    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    EXPECT_EQ(host.first_name, "Anna");
    EXPECT_EQ(host.previous_user, "Bert Brandt");
    EXPECT_EQ(host.current_menu, "MAIN");
    EXPECT_EQ(host.num_users, 2);
    EXPECT_EQ(host.node_number, 3);
    EXPECT_EQ(host.sys_dir, sys);
    EXPECT_EQ(host.host_version, 0x210);
    EXPECT_EQ(host.baud, 0u);
    EXPECT_EQ(host.config.sysop_name().view(), "Sy Sop");
    EXPECT_EQ(host.limits.size(), 2u);
    EXPECT_EQ(host.user.password().view(), "tulpe") << "in memory for the run";

    UserRecord after = stored();
    EXPECT_EQ(after.num_calls(), 1u);
    EXPECT_EQ(after.last_date(), record_date(now));
    EXPECT_EQ(after.last_time().hour, record_time(now).hour);
    EXPECT_EQ(after.minutes_used_today(), 0) << "a new day";
    // The host's record carries the password in plain text while the store's copy of the field
    // stays empty, so the two must not be expected to match byte for byte.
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
    // Seven and a half minutes count as 7, since only full minutes are taken: 60 - 20 - 7 leaves
    // 33.
    now += 7 * 60 + 30;
    EXPECT_EQ(s->time_online(), 7);
    EXPECT_EQ(s->time_left(), 33);
    // Each step is one minute of extra time: 33 becomes 35 after two steps up and 34 after one
    // down.
    s->adjust_step(+1);
    s->adjust_step(+1);
    EXPECT_EQ(s->time_left(), 35);
    s->adjust_step(-1);
    EXPECT_EQ(s->time_left(), 34);
    s->end(host);
    // The 20 minutes from before plus this call's 7. The sysop's steps change what is left but are
    // not booked as time used.
    EXPECT_EQ(stored().minutes_used_today(), 27);
    EXPECT_EQ(stored().total_time_used(), 7u);
}

// A chat with the sysop: neither minutes nor inactivity count meanwhile.
TEST_F(SessionFixture, TheClocksStandStillForAChat) {
    system->config.inactivity_seconds = 300;
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    ASSERT_EQ(s->time_left(), 60);
    now += 10 * 60;  // ten minutes of chat, no key of the caller's
    // The pause takes the ten minutes out of both clocks. Without it the call would stand at 50
    // minutes left and past its 300 seconds without a key.
    s->pause_clock(10 * 60);
    EXPECT_EQ(s->time_online(), 0);
    EXPECT_EQ(s->time_left(), 60);
    std::string reason;
    EXPECT_TRUE(s->keep_going(host, reason)) << reason;
    // 330 seconds are five full minutes off the day's 60 and also more than the 300 allowed
    // without a key, so both clocks are seen to run again.
    now += 5 * 60 + 30;  // after it the call's clocks run again
    EXPECT_EQ(s->time_left(), 55);
    EXPECT_FALSE(s->keep_going(host, reason));
    EXPECT_NE(reason.find("No key for 300 seconds"), std::string::npos) << reason;
    s->end(host);
    // Only the minutes outside the chat are booked: 5, although 15 went by.
    EXPECT_EQ(stored().minutes_used_today(), 5);
}

TEST_F(SessionFixture, TimeUsedUpEndsTheSession) {
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    std::string reason;
    EXPECT_TRUE(s->keep_going(host, reason));
    now += 61 * 60;
    // Without this the inactivity limit would be passed as well, and the reason could be that one
    // instead of the day's time.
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
    now += 1000 * 60;
    // The value stays at the mark for no limit after 1000 minutes; it is not counted down.
    EXPECT_EQ(s->time_left(), 0xFFFF);
}

TEST_F(SessionFixture, AChangedPasswordBecomesANewHashAndToday) {
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);
    // Two days on, the date of the change differs from the day of the login, so the checks below
    // show that it is taken at the save.
    now += 86400 * 2;
    host.user.password().assign("nelke");
    // The save compares the record's password with the one the session knows. A difference makes a
    // new hash and a new date, and the date is also put into the caller's record.
    SaveResult result = s->save_record(host.user);
    EXPECT_TRUE(result.saved()) << result.reason;
    EXPECT_TRUE(system->store->check_password("anna berg", "nelke"));
    EXPECT_FALSE(system->store->check_password("anna berg", "tulpe"));
    EXPECT_EQ(stored().last_password_change(), record_date(now));
    EXPECT_EQ(host.user.last_password_change(), record_date(now));
    EXPECT_EQ(stored().password().view(), "");
    // The same password again is no change.
    host.user.city().assign("Bonn");
    // The city gives this save something to write while the password stays the same, so the hash
    // must survive a save of the other fields.
    result = s->save_record(host.user);
    EXPECT_TRUE(result.saved()) << result.reason;
    EXPECT_TRUE(system->store->check_password("anna berg", "nelke"));
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find("node 3  Password of Anna Berg changed"), std::string::npos) << log;
    EXPECT_EQ(log.find("nelke"), std::string::npos);
}

TEST_F(SessionFixture, LogLinesCarryTheNode) {
    auto s = session();
    // \x84 is an a with two dots in code page 437, the character set of the screens; the log file
    // is UTF-8 and must get it converted.
    s->log("Starting Pelorand V1.01 \x84");
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find(" node 3  Starting Pelorand V1.01 \u00e4\n"), std::string::npos) << log;
}

TEST_F(SessionFixture, InactivityEndsTheCall) {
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
    // This makes exactly 300 seconds since the key, and the call ends at the limit itself, not one
    // second later.
    now += 1;
    EXPECT_FALSE(s->keep_going(host, reason));
    EXPECT_NE(reason.find("300 seconds"), std::string::npos) << reason;
    EXPECT_NE(read_file(sys + "/pelorand.log").find("node 3  Inactivity time-out"),
              std::string::npos);

    system->config.inactivity_seconds = 0;  // never
    // 200000 seconds without a limit on inactivity, but far more than the 60 minutes of the day.
    // The session still ends, and the reason must be the other one, without any seconds in it.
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
    // Kept to show that a failed save does not leave the new date in the host's record, where it
    // would claim a change that never took place.
    RecordDate changed_before = host.user.last_password_change();
    now += 86400 * 2;
    host.user.password().assign("nelke");
    host.user.city().assign("Bonn");
    ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "disk full"));
    SaveResult result = s->save_record(host.user);
    EXPECT_EQ(result.outcome, SaveResult::Outcome::Failed);
    const std::string& error = result.reason;
    EXPECT_NE(error.find("users.db"), std::string::npos) << error;
    EXPECT_NE(error.find("disk full"), std::string::npos) << error;
    EXPECT_NE(stored().city().view(), "Bonn");
    EXPECT_TRUE(system->store->check_password("anna berg", "tulpe"));
    EXPECT_EQ(host.user.last_password_change(), changed_before);
    EXPECT_EQ(read_file(sys + "/pelorand.log").find("Password of"), std::string::npos);

    // The same record is saved again without being touched. Had the session taken "nelke" as known
    // after the failure, this save would see no change and the old hash would remain.
    ASSERT_TRUE(allow_store_writes(sys + "/users.db"));
    result = s->save_record(host.user);
    EXPECT_TRUE(result.saved()) << result.reason;
    EXPECT_EQ(stored().city().view(), "Bonn");
    EXPECT_TRUE(system->store->check_password("anna berg", "nelke"));
}

// The store's answer and its failure reach the host apart: a name another
// user has is refused (trying again would be refused again), a store that
// cannot write has failed; either way nothing is written.
TEST_F(SessionFixture, ARefusedSaveIsToldApartFromAFailedOne) {
    struct Case {
        const char* name;
        // Applied to the host's record after begin. The cases that block the store do it in here,
        // because begin itself saves the record to count the call.
        std::function<void(UserRecord&)> change;
        SaveResult::Outcome outcome;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a name another user has", [](UserRecord& u) { u.name().assign("SY SOP"); },
         SaveResult::Outcome::Refused, "exists already"},
        {"a nameless record", [](UserRecord& u) { u.name().assign("   "); },
         SaveResult::Outcome::Refused, "needs a name"},
        {"a store that cannot write",
         [this](UserRecord& u) {
             ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "disk full"));
             u.city().assign("Bonn");
         },
         SaveResult::Outcome::Failed, "disk full"},
        {"a hash that cannot be written",
         [this](UserRecord& u) {
             // Only the update of the hash is refused, after the record's own. The record must
             // then be undone too, which the comparison of its bytes below checks.
             ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "password_hash ON users",
                                             "locked"));
             u.password().assign("nelke");
         },
         SaveResult::Outcome::Failed, "locked"},
    };
    for (const Case& c : cases) {
        auto s = session();
        SessionHost host(channel, terminal, *s);
        s->begin(host, stored(), 0);
        // Read after begin, so that the counted call is already part of the bytes compared later.
        UserRecord before = stored();
        c.change(host.user);
        SaveResult result = s->save_record(host.user);
        EXPECT_EQ(int(result.outcome), int(c.outcome)) << c.name << ": " << result.reason;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
        UserRecord after = stored();
        EXPECT_EQ(std::memcmp(after.bytes, before.bytes, UserRecord::SIZE), 0) << c.name;
        EXPECT_TRUE(system->store->check_password("anna berg", "tulpe")) << c.name;
        // Opens the store for the next case, whose begin has to save. The result is not checked,
        // as the first two cases blocked nothing.
        allow_store_writes(sys + "/users.db");
    }
}

// The login's count of the call is the call's first save: when the store
// refuses it for the whole retry time, the plug-in never starts and the log
// says why.
TEST_F(SessionFixture, ACallWhoseCountCannotBeSavedEndsAfterTheRetryTime) {
    ASSERT_EQ(system->config.save_retry_seconds, 30);
    // Blocked before begin, so that the very first save of the call is the one that fails.
    ASSERT_TRUE(refuse_store_writes(sys + "/users.db", "users", "database is locked"));
    auto s = session();
    SessionHost host(channel, terminal, *s);
    // Moves only when somebody sleeps on it and starts at 0, so its value at the end is the total
    // time slept.
    struct : SessionClock {
        int64_t t = 0;
        time_point now() override { return time_point(duration(t)); }
        void sleep_for(duration d) override { t += d.count(); }
    } clock;
    // Clock and retry time must be set before begin, because begin makes the first save and does
    // all the retrying within it.
    host.set_clock(clock);
    host.set_save_retry_seconds(system->config.save_retry_seconds);
    s->begin(host, stored(), 0);
    EXPECT_EQ(std::chrono::nanoseconds(clock.t), 30 * SAVE_RETRY_INTERVAL)
        << "tried for the retry time";
    EXPECT_EQ(host.run_plugin_once(), SessionHost::End::SaveFailed);
    EXPECT_FALSE(s->end(host));
    // The count exists only in the host's record; the user is not charged for a call that never
    // started.
    EXPECT_EQ(stored().num_calls(), 0u);
    EXPECT_NE(channel.sent.find(SAVE_RETRYING_TEXT), std::string::npos) << channel.sent;
    EXPECT_NE(channel.sent.find(SAVE_FAILED_TEXT), std::string::npos) << channel.sent;
    std::string log = read_file(sys + "/pelorand.log");
    EXPECT_NE(log.find("node 3  Cannot save the record of Anna Berg: " + sys +
                       "/users.db: cannot save a user: database is locked; the screen is held and "
                       "the save tried again each second"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("node 3  Cannot save the record of Anna Berg for 30 s: " + sys +
                       "/users.db: cannot save a user: database is locked; the call ends"),
              std::string::npos)
        << log;
}

namespace {

// A store in memory whose save can fail at each point of its transaction:
// at the begin (locked: nothing done), at a write (the statement refused,
// what the transaction wrote before it dropped), at the commit (every
// statement done, nothing kept).  The next `failures` saves fail there.
class FaultyStore final : public UserStore {
public:
    enum class Point { Begin, Write, Commit };

    FaultyStore() : UserStore(HashCost{8, 1}) {}

    Point point = Point::Begin;
    // Failures still to come and refusals made so far. Each refusal moves one from the first to
    // the second, so a test that sets 4 expects to find 4 refused once the store works again.
    int failures = 0;
    int refused = 0;

    std::optional<UserRecord> find(std::string_view name) override {
        // Names are compared by their key, as in stored_hash, so "anna berg" finds the record of
        // "Anna Berg".
        for (Row& row : rows_) {
            if (name_key(row.record.name().view()) == name_key(name)) return row.record;
        }
        return std::nullopt;
    }
    std::vector<UserRecord> list() override {
        std::vector<UserRecord> all;
        for (const Row& row : rows_) all.push_back(row.record);
        return all;
    }
    uint32_t count() override { return uint32_t(rows_.size()); }
    bool remove(std::string_view) override { return false; }
    void add_key(std::string_view, const AuthorizedKey&) override {}
    std::vector<AuthorizedKey> keys(std::string_view) override { return {}; }
    bool remove_key(std::string_view, size_t) override { return false; }
    void add_ban(const Ban&) override {}
    std::vector<Ban> bans(std::time_t) override { return {}; }
    bool remove_ban(std::string_view) override { return false; }
    // No user of these tests has codes or terminal choices.
    std::optional<CodeEnrolment> codes(std::string_view) override { return std::nullopt; }
    void set_codes(std::string_view, const CodeEnrolment&) override {}
    bool take_code_step(std::string_view, int64_t) override { return false; }
    bool take_recovery_code(std::string_view, const std::string&) override { return false; }
    bool remove_codes(std::string_view) override { return false; }
    TerminalChoice terminal_choice(std::string_view) override { return {}; }
    void set_terminal_choice(std::string_view, const TerminalChoice&) override {}
    void backup(const std::string&) override {}
    void check() override {}

protected:
    uint32_t insert(UserRecord record, const std::string& hash) override {
        // Record numbers start at 1 and a row's index is its number less one. This holds because
        // remove never takes a row out.
        record.set_record_number(uint32_t(rows_.size() + 1));
        rows_.push_back({record, hash});
        return record.record_number();
    }
    // Builds the new row in a copy and puts it in place only at the end, so a refusal at any of
    // the three points leaves the stored row as it was. A null hash means that the password is
    // unchanged. The result tells whether the record or the hash differs from before, so saving
    // the same data again gives false.
    bool write(const UserRecord& record, const std::string* hash) override {
        // Decided once for the whole save, before a refusal lowers the count.
        bool fails = failures > 0;
        auto refuse = [&](const char* why) {
            --failures;
            ++refused;
            throw StoreError(std::string("users.db: ") + why);
        };
        if (fails && point == Point::Begin) refuse("database is locked");
        // A record number that was never handed out throws here and does not reach another user's
        // row.
        Row& row = rows_.at(record.record_number() - 1);
        Row pending = row;
        pending.record = record;
        // The write that fails is the transaction's last: with a new
        // password the hash, after the record.
        if (fails && point == Point::Write) refuse("disk I/O error");
        if (hash != nullptr) pending.hash = *hash;
        if (fails && point == Point::Commit) refuse("database or disk is full");
        bool changed = std::memcmp(row.record.bytes, pending.record.bytes, UserRecord::SIZE) != 0 ||
                       row.hash != pending.hash;
        row = pending;
        return changed;
    }
    // Goes round the failure points, so setting a hash on its own succeeds even while saves are
    // being refused.
    void replace_hash(uint32_t record_number, const std::string& hash) override {
        rows_.at(record_number - 1).hash = hash;
    }
    std::optional<StoredHash> stored_hash(std::string_view name) override {
        for (Row& row : rows_) {
            if (name_key(row.record.name().view()) == name_key(name)) {
                return StoredHash{row.record.record_number(), row.hash};
            }
        }
        return std::nullopt;
    }
    // Values of the system are dropped when set and never found again, so the name of the last
    // caller is not kept in this store.
    std::optional<std::string> system_value(std::string_view) override { return std::nullopt; }
    void set_system_value(std::string_view, std::string_view) override {}
    uint32_t next_record_number() override { return uint32_t(rows_.size() + 1); }
    SystemValues system_values() override { return {}; }
    void take_copy(const std::vector<StoredUser>&, uint32_t, const SystemValues&,
                   const CopyProgress&) override {}

private:
    struct Row {
        UserRecord record;
        std::string hash;
    };
    std::vector<Row> rows_;
};

// The host's clock, moved on by its own sleeps and the line's waits.
struct TestClock final : SessionClock {
    int64_t t = 1'000'000'000'000;
    time_point now() override { return time_point(duration(t)); }
    // A sleep of zero or less leaves the clock where it is, so time never runs backwards.
    void sleep_for(duration d) override { t += d.count() > 0 ? d.count() : 0; }
    // The calendar follows the same counter: at the start, 1000 seconds of it give 1'700'001'000.
    std::time_t seconds() override { return 1'700'000'000 + std::time_t(t / 1'000'000'000); }
};

struct ClockedChannel : Line {
    TestClock* clock = nullptr;
    std::string sent;
    void send(std::string_view bytes) override { sent += bytes; }
    bool read_available(std::string&) override { return true; }
    // Moves the clock on by the whole timeout and returns at once, so retry times pass without
    // real waiting. The clock pointer must be set before the first wait.
    void wait(std::chrono::nanoseconds timeout, std::span<const int>) override {
        clock->sleep_for(timeout);
    }
};

// Each screen sent, checked against the store as it is at that moment:
// a screen that shows the change the store does not hold yet is a fault.
struct StoreCheckingRecorder : ScreenRecorder {
    std::function<bool()> store_has_change;
    std::string marker;  // what the changed screen shows
    int shown_unsaved = 0;
    int shown_saved = 0;
    // Looks for the marker in each row of the screen, counted from 1. Screens without it are not
    // counted; the others are sorted by what the store holds at this very moment, so the check
    // must be made here and not after the run.
    void record(const LocalScreen& screen, size_t) override {
        bool shows = false;
        for (int r = 1; r <= LocalScreen::ROWS; ++r) {
            if (screen.row_bytes(r).find(marker) != std::string::npos) shows = true;
        }
        if (!shows) return;
        if (store_has_change()) ++shown_saved;
        else ++shown_unsaved;
    }
};

// A logged-in session over the system backend, on the host's test clock,
// its screens checked against the store; the city set to Oslo is the
// change.
struct CheckedSession {
    // The host is built over the line, the terminal and the backend, which are declared before it
    // and so outlive it. The line points at the clock in the same object, so a session has to stay
    // where it was made.
    TestClock clock;
    ClockedChannel line;
    Terminal caller{Charset::Utf8, false};
    std::unique_ptr<SystemBackend> backend;
    std::unique_ptr<SessionHost> host;
    StoreCheckingRecorder recorder;

    // Takes over a backend that has not begun yet, and a test that is asked for each screen
    // showing the marker. The clock is set before begin, so the retries of the first save would
    // run on it too.
    CheckedSession(std::unique_ptr<SystemBackend> session, std::function<bool()> store_has_change)
        : backend(std::move(session)) {
        line.clock = &clock;
        host = std::make_unique<SessionHost>(line, caller, *backend);
        host->set_clock(clock);
        recorder.marker = "City: Oslo";
        recorder.store_has_change = std::move(store_has_change);
        host->set_recorder(&recorder);
    }
};

}  // namespace

// The real save path (session host, system backend, store) with the store
// failing at each point of a save, for a new city and for a new password
// with it: while it fails the caller never sees the change, the plug-in
// goes on, and once the store is back everything confirmed is in it, the
// password's hash with the record.
TEST_F(SessionFixture, AStoreFailingAtEachPointOfASaveLosesNothingConfirmed) {
    struct Case {
        FaultyStore::Point point;
        const char* point_name;
        bool new_password;
    };
    const Case cases[] = {
        {FaultyStore::Point::Begin, "begin", false},    {FaultyStore::Point::Write, "write", false},
        {FaultyStore::Point::Commit, "commit", false},  {FaultyStore::Point::Begin, "begin", true},
        {FaultyStore::Point::Write, "write", true},     {FaultyStore::Point::Commit, "commit", true},
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.point_name) + (c.new_password ? " with a password" : "");
        auto faulty = std::make_unique<FaultyStore>();
        // Taken before the ownership moves to the system, to set failures later. It is valid until
        // the next case puts in its own store.
        FaultyStore& store = *faulty;
        UserRecord anna;
        anna.name().assign("Anna Berg");
        anna.set_level(10);
        anna.city().assign("Bonn");
        store.add(anna, "tulpe", now - 86400 * 30);
        system->store = std::move(faulty);

        // With a new password the change counts as stored only when both the city and the hash are
        // there, so a record written without its hash would be found out.
        CheckedSession call(session(), [&] {
            return stored().city().view() == "Oslo" &&
                   (!c.new_password || system->store->check_password("anna berg", "nelke"));
        });
        SessionHost& host = *call.host;
        SystemBackend* s = call.backend.get();
        ClockedChannel& line = call.line;
        StoreCheckingRecorder& recorder = call.recorder;
        // Longer than the four refusals of each case need, so that the save succeeds on a retry
        // and the call does not end.
        host.set_save_retry_seconds(10);
        s->begin(host, stored(), 0);
        host.user.set_user_flags(UF_ANSI);

        bool held = false;
        SessionHost::End end = host.run_screen([&] {
            host_gotoxy(1, 1);
            host_print("City: Bonn  ");
            // Gives the host a turn before the fault is set, so the old city is on the screen
            // while the store still works.
            host_peek_key();
            store.point = c.point;
            store.failures = 4;
            // The plug-in writes straight into the shared record and calls no save. The host finds
            // the change at the next poll for a key.
            host_data_block.current_user->city().assign("Oslo");
            if (c.new_password) host_data_block.current_user->password().assign("nelke");
            host_gotoxy(1, 1);
            host_print("City: Oslo  ");
            // At this poll the save is refused for the first time, and the screen with Oslo on it
            // must be held back.
            host_peek_key();
            held = host.holding_screen();
            // The plug-in goes on meanwhile, drawing on.
            for (long polls = 0; host.holding_screen() && polls < 10'000'000; ++polls) {
                // Drawn while the screen is held, to show that the plug-in is not stopped and that
                // its later output goes out with the held screen.
                if (polls == 1000) host_print(" (confirmed)");
                host_peek_key();
            }
        });
        EXPECT_EQ(end, SessionHost::End::Plugin) << name;
        EXPECT_TRUE(held) << name;
        // Exactly the four failures set were used up, so the save was tried again after each of
        // them.
        EXPECT_EQ(store.refused, 4) << name;
        EXPECT_EQ(recorder.shown_unsaved, 0) << name;
        EXPECT_GT(recorder.shown_saved, 0) << name;
        EXPECT_NE(line.sent.find(SAVE_RETRYING_TEXT), std::string::npos) << name;
        EXPECT_NE(line.sent.find("(confirmed)"), std::string::npos) << name << ": the held screen";
        EXPECT_EQ(stored().city().view(), "Oslo") << name;
        // Checked in both directions: a new password replaces the old one, and a case without one
        // leaves "tulpe" valid.
        EXPECT_EQ(system->store->check_password("anna berg", "nelke"), c.new_password) << name;
        EXPECT_EQ(system->store->check_password("anna berg", "tulpe"), !c.new_password) << name;
        EXPECT_EQ(stored().password().view(), "") << name;
        s->end(host);
        std::string log = read_file(sys + "/pelorand.log");
        size_t changed = log.find("node 3  Password of Anna Berg changed");
        EXPECT_EQ(changed != std::string::npos, c.new_password) << name << log;
        if (changed != std::string::npos) {
            // The text before the password's line, "node 3" and two spaces, is 8 characters long,
            // so 10 further on lies inside the word Password. The same entry cannot be found
            // again, only a second one.
            EXPECT_EQ(log.find("Password of Anna Berg changed", changed + 10), std::string::npos)
                << name << ": logged once, when it was saved";
        }
        // The cases share one log file; an entry left in it would count for the next case.
        write_file(sys + "/pelorand.log", "");
    }
}

// The same with users.db refusing from outside (as another process or a
// full disk does): the record's update refused, or only the hash's after
// the record's in the same transaction.  The store takes it again while
// the plug-in runs; the held screen then goes out.
TEST_F(SessionFixture, ARefusingUsersDbIsTriedAgainUntilItTakesTheChange) {
    // The first blocks every update of the record, the second only that of the hash, which comes
    // when the record's update is already done.
    for (const char* refused : {"users", "password_hash ON users"}) {
        CheckedSession call(session(), [&] {
            return stored().city().view() == "Oslo" &&
                   system->store->check_password("anna berg", "nelke");
        });
        SessionHost& host = *call.host;
        SystemBackend* s = call.backend.get();
        TestClock& clock = call.clock;
        StoreCheckingRecorder& recorder = call.recorder;
        s->begin(host, stored(), 0);
        host.user.set_user_flags(UF_ANSI);
        SessionHost::End end = host.run_screen([&] {
            ASSERT_TRUE(refuse_store_writes(sys + "/users.db", refused, "disk full"));
            host_data_block.current_user->city().assign("Oslo");
            host_data_block.current_user->password().assign("nelke");
            host_print("City: Oslo");
            int64_t held_at = clock.t;
            host_peek_key();
            EXPECT_TRUE(host.holding_screen()) << refused;
            // Time passes through the host's own waits at each poll. After three intervals several
            // tries have been refused, and the screen must still be held.
            while (std::chrono::nanoseconds(clock.t - held_at) < 3 * SAVE_RETRY_INTERVAL) {
                host_peek_key();
            }
            EXPECT_TRUE(host.holding_screen()) << refused;
            // From here on nothing but polling is needed: the next try saves the record, and the
            // loop ends when the screen is let go.
            ASSERT_TRUE(allow_store_writes(sys + "/users.db"));
            while (host.holding_screen()) host_peek_key();
        });
        EXPECT_EQ(end, SessionHost::End::Plugin) << refused;
        EXPECT_EQ(recorder.shown_unsaved, 0) << refused;
        EXPECT_GT(recorder.shown_saved, 0) << refused;
        EXPECT_EQ(stored().city().view(), "Oslo") << refused;
        EXPECT_TRUE(system->store->check_password("anna berg", "nelke")) << refused;
        std::string log = read_file(sys + "/pelorand.log");
        EXPECT_NE(log.find("node 3  Cannot save the record of Anna Berg: " + sys +
                           "/users.db: cannot save a user: disk full; the screen is held and "
                           "the save tried again each second"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("node 3  The record of Anna Berg is saved after "), std::string::npos) << log;
        // Back for the next case.
        UserRecord back = stored();
        // Unlike the store in memory, users.db is kept for both cases. City and password must be
        // set back, or the change would already be stored when the next case makes it, and the
        // default password of session() would be wrong.
        back.city().assign("Bonn");
        system->store->save(back, nullptr);
        system->store->set_password("anna berg", "tulpe", now);
        write_file(sys + "/pelorand.log", "");
    }
}

// The host sleeps until the session's next_due(): the end of the
// inactivity time or the minute the day's time runs out, whichever comes
// first, moved by a key and by the sysop's minutes.
TEST_F(SessionFixture, NextDueIsTheNearestOfTheLimits) {
    using std::chrono::seconds;
    auto s = session();
    SessionHost host(channel, terminal, *s);
    s->begin(host, stored(), 0);  // level 10: 60 minutes a day
    // The due time is on the monotonic clock, which runs on in real time while the fixture's
    // calendar stands still. What is left is therefore measured from the present moment.
    auto from_now = [&](MonotonicClock::time_point due) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(due - monotonic_now());
    };
    // The steps build on each other. 100 seconds into the call, taking off 57 minutes leaves 3 *
    // 60 - 100 = 80 seconds of the day's time, less than the 300 without a key. Giving them back
    // and switching the inactivity limit off leaves 3600 - 100 = 3500.
    struct Step {
        const char* what;
        std::function<void()> change;
        seconds expected;
    } steps[] = {
        {"the inactivity time first", [] {}, seconds(300)},
        {"less of it after 100 s", [&] { now += 100; }, seconds(200)},
        {"all of it again after a key", [&] { s->note_input(); }, seconds(300)},
        {"the day's time once it is nearer", [&] { s->add_minutes(-57); }, seconds(3 * 60 - 100)},
        {"no inactivity time: the day's time",
         [&] {
             system->config.inactivity_seconds = 0;
             s->add_minutes(57);
         },
         seconds(60 * 60 - 100)},
    };
    for (const Step& step : steps) {
        step.change();
        auto left = from_now(s->next_due());
        // The whole seconds of the calendar, and a little after.
        EXPECT_GE(left, step.expected) << step.what;
        // Up to a second more is allowed. Less than the expected time is not, as the host would
        // wake before the limit is reached.
        EXPECT_LE(left, step.expected + seconds(1)) << step.what;
    }
    // Far more than the 60 minutes of the day are taken off. The due time must then be now or
    // past, so that the host does not sleep at all.
    s->add_minutes(-1000);  // none left: due now
    EXPECT_LE(from_now(s->next_due()).count(), 0);
}
