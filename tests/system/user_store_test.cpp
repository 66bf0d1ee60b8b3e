/*
 * Holds the stores listed by store_kinds() to one set of rules, and the SQLite store to further
 * ones about its file. The parameterised tests run once per kind and open extra connections where
 * a rule must hold between processes. The plain SQLite tests damage, replace, roll back or copy
 * users.db and check what the store says and what stays on disk. A request that breaks a rule is a
 * StoreRefused and a failing file a StoreError, while a lookup or removal that finds nothing gives
 * an empty or false answer.
 */
#include "system/user_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <thread>

#include "system/sqlite_user_store.h"
#include "tests/support/damaged_store.h"
#include "tests/support/older_store.h"
#include "tests/support/store_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {

// One store of the row's kind in a directory of its own.
struct UserStoreCases : ::testing::TestWithParam<StoreKind> {
    TempDir dir;
    // Prepares the kind under test in this directory, or skips the test where that can't be done.
    void SetUp() override { PREPARE_STORE_KIND_OR_SKIP(GetParam(), dir.path); }
    // Each call is a connection of its own to the same store. The first call of a test has to pass
    // create, later ones must not.
    std::unique_ptr<UserStore> open(bool create = false) {
        return GetParam().open_store(dir.path, kCheap, create);
    }
};

}  // namespace

// Runs each TEST_P below once for each kind, with the kind's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, UserStoreCases, ::testing::ValuesIn(store_kinds()),
                         store_kind_name);

TEST_P(UserStoreCases, AddFindAndRisingNumbersNeverReused) {
    auto made = open(true);
    UserStore& store = *made;
    std::time_t now = 1'766'000'000;
    UserRecord a = store.add(named("Anna"), "pw", now);
    UserRecord b = store.add(named("Bert"), "pw", now);
    EXPECT_EQ(a.record_number(), 1u);
    EXPECT_EQ(b.record_number(), 2u);
    EXPECT_EQ(a.first_login(), record_date(now));
    EXPECT_TRUE(store.remove("bert"));
    EXPECT_FALSE(store.remove("bert"));
    // Bert's number 2 is free again by now, but Cora must get 3: a number that once belonged to a
    // user is not given to another.
    UserRecord c = store.add(named("Cora"), "pw", now);
    EXPECT_EQ(c.record_number(), 3u);
    EXPECT_EQ(store.count(), 2u);
    ASSERT_TRUE(store.find("CORA"));
    EXPECT_EQ(store.find("cora")->record_number(), 3u);
    // The list comes in the order of the numbers, with no gap shown for the removed user.
    std::vector<UserRecord> users = store.list();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name().view(), "Anna");
    EXPECT_EQ(users[1].name().view(), "Cora");
}

TEST_P(UserStoreCases, NamesAreUniqueWithoutRegardToCase) {
    auto made = open(true);
    UserStore& store = *made;
    // Folding has to know code page 437: 0x81 and 0x9A are the small and the capital u umlaut,
    // 0x94 and 0x99 the same for o. Folding of ASCII letters alone would take the third name for a
    // new one.
    store.add(named("J\x81rgen M\x94ller"), "pw", 0);  // umlauts in code page 437
    EXPECT_NO_THROW(store.add(named("J\x9AR GEN"), "pw", 0)) << "a different name";
    EXPECT_THROW(store.add(named("j\x9Argen m\x99LLER"), "pw", 0), StoreRefused);
    EXPECT_TRUE(store.find("J\x9ARGEN M\x99LLER"));
    // An umlaut is not the same as its plain letter, so this spelling finds nobody.
    EXPECT_FALSE(store.find("Jurgen Moller"));
    EXPECT_THROW(store.add(named("   "), "pw", 0), StoreRefused) << "a user needs a name";
    EXPECT_EQ(store.count(), 2u);
}

TEST_P(UserStoreCases, PasswordIsHashedAndNeverInTheRecord) {
    auto made = open(true);
    UserStore& store = *made;
    UserRecord r = named("Anna");
    r.password().assign("Zebra42xyzzy");  // ignored: only the hash is kept
    // The password to be hashed is the argument. The one inside the record has to be dropped, and
    // the record handed back shows it empty.
    UserRecord stored = store.add(r, "Zebra42xyzzy", 0);
    EXPECT_EQ(stored.password().view(), "");
    EXPECT_TRUE(store.check_password("anna", "Zebra42xyzzy"));
    // Unlike names, passwords are compared with regard to case.
    EXPECT_FALSE(store.check_password("anna", "zebra42xyzzy"));
    EXPECT_FALSE(store.check_password("nobody", "Zebra42xyzzy"));
    EXPECT_EQ(store.find("anna")->password().view(), "");
    // A save with the password in the record keeps it out too.
    UserRecord live = *store.find("anna");
    live.password().assign("Zebra42xyzzy");
    live.city().assign("Bonn");
    store.save(live);
    EXPECT_EQ(store.find("anna")->password().view(), "");
    EXPECT_EQ(store.find("anna")->city().view(), "Bonn");
}

TEST_P(UserStoreCases, SaveWritesOnlyChangedBytesAndNewPasswords) {
    auto made = open(true);
    UserStore& store = *made;
    UserRecord r = store.add(named("Anna"), "old", 0);
    // save tells whether it wrote something. The record is just as add returned it, so there is
    // nothing to write.
    EXPECT_FALSE(store.save(r)) << "nothing changed";
    r.city().assign("Bonn");
    EXPECT_TRUE(store.save(r));
    EXPECT_EQ(store.find("anna")->city().view(), "Bonn");
    std::string fresh = "new";
    // The record's bytes are already stored, so the new password alone makes this a write. Called
    // without the pointer, as above, save leaves the hash as it is.
    EXPECT_TRUE(store.save(r, &fresh));
    EXPECT_TRUE(store.check_password("anna", "new"));
    EXPECT_FALSE(store.check_password("anna", "old"));

    std::time_t later = 1'800'000'000;
    // Finds the user by name in any case and also dates the change in the record, which needs no
    // save by the caller.
    store.set_password("ANNA", "third", later);
    EXPECT_TRUE(store.check_password("anna", "third"));
    EXPECT_EQ(store.find("anna")->last_password_change(), record_date(later));
    EXPECT_THROW(store.set_password("nobody", "x", later), StoreRefused);
}

// A record saved with another name renames its row: found by the new name
// only, its number and password kept; a name another user has, in any case,
// is refused and changes nothing.
TEST_P(UserStoreCases, SaveWithANewNameRenames) {
    auto made = open(true);
    UserStore& store = *made;
    UserRecord anna = store.add(named("Anna"), "pw-anna", 0);
    store.add(named("Bert"), "pw-bert", 0);
    anna.name().assign("Anna Berg");
    // The stored name is still Anna at this point, so the row to change has to be found by the
    // record's number and not by its name.
    EXPECT_TRUE(store.save(anna));
    EXPECT_FALSE(store.find("anna"));
    ASSERT_TRUE(store.find("ANNA BERG"));
    EXPECT_EQ(store.find("anna berg")->record_number(), anna.record_number());
    EXPECT_TRUE(store.check_password("Anna Berg", "pw-anna"));
    // Both spellings fold to the same key. The check for a taken name must leave out the user's
    // own row, or changing the letters' case would be refused.
    anna.name().assign("anna berg");  // the same name in other letters
    EXPECT_TRUE(store.save(anna));
    EXPECT_EQ(store.find("Anna Berg")->name().view(), "anna berg");

    anna.name().assign("BERT");
    // Only the caller's copy holds the name BERT now. The lookups below show that both rows are as
    // they were.
    EXPECT_THROW(store.save(anna), StoreRefused);
    EXPECT_EQ(store.find("bert")->record_number(), 2u);
    EXPECT_EQ(store.find("anna berg")->record_number(), anna.record_number());
    EXPECT_EQ(store.count(), 2u);
    anna.name().assign("   ");
    EXPECT_THROW(store.save(anna), StoreRefused);
}

TEST_P(UserStoreCases, SecondConnectionSeesTheSameStore) {
    auto first = open(true);
    first->add(named("Anna"), "pw", 0);
    first->set_last_caller("Anna");
    auto second = open();
    EXPECT_EQ(second->count(), 1u);
    EXPECT_EQ(second->last_caller(), "Anna");
    second->add(named("Bert"), "pw", 0);
    // The first connection was opened before Bert was added and must still see him, so a list of
    // users read once at opening would not do.
    EXPECT_TRUE(first->find("bert"));
    // Closing the connection that created the store must not take anything with it.
    first.reset();
    auto third = open();
    EXPECT_EQ(third->count(), 2u);
    EXPECT_EQ(third->last_caller(), "Anna");
}

TEST_P(UserStoreCases, KeysBelongToTheirUserInTheOrderAdded) {
    auto made = open(true);
    UserStore& store = *made;
    store.add(named("Anna"), "pw", 0);
    store.add(named("Bert"), "pw", 0);
    // A key has its type, its base64 text, a comment that may be empty and the time it was added.
    AuthorizedKey one{"ssh-ed25519", "AAAAone", "laptop", 100};
    AuthorizedKey two{"ssh-ed25519", "AAAAtwo", "", 200};
    store.add_key("anna", one);
    store.add_key("ANNA", two);
    store.add_key("bert", one);  // the same key for another user is his own
    // The same key may stand under two users, but only once under one of them.
    EXPECT_THROW(store.add_key("anna", one), StoreRefused);
    EXPECT_THROW(store.add_key("nobody", one), StoreRefused);

    // Read through a new connection, so the answer comes from what was stored and not from this
    // object's memory.
    std::vector<AuthorizedKey> keys = open()->keys("anna");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].base64, "AAAAone");
    EXPECT_EQ(keys[0].comment, "laptop");
    EXPECT_EQ(keys[0].added, 100);
    EXPECT_EQ(keys[1].base64, "AAAAtwo");
    // Asking for the keys of an unknown user gives an empty list, whereas adding one for him is
    // refused above.
    EXPECT_TRUE(store.keys("nobody").empty());

    // Positions count from 1 in the order of the list. With two keys 0 and 3 are both out of
    // range, and 1 takes away the older key.
    EXPECT_FALSE(store.remove_key("anna", 0));
    EXPECT_FALSE(store.remove_key("anna", 3));
    EXPECT_TRUE(store.remove_key("anna", 1));
    keys = store.keys("anna");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].base64, "AAAAtwo");
    EXPECT_EQ(store.keys("bert").size(), 1u);

    // A user's keys go with him, and a new user of the name has none.
    EXPECT_TRUE(store.remove("anna"));
    store.add(named("Anna"), "pw", 0);
    EXPECT_TRUE(store.keys("anna").empty());
}

TEST_P(UserStoreCases, BansHoldUntilTheirEndForEveryConnection) {
    auto first = open(true);
    auto second = open();
    std::time_t now = 1'766'000'000;
    // An end of 0 means a ban without an end.
    first->add_ban({"192.0.2.0/24", 0, "a flood", now});
    first->add_ban({"2001:db8::/32", now + 600, "", now});
    first->add_ban({"198.51.100.7", now + 60, "guessing", now});
    // Sorted by range and not by the order of adding: 2001:db8::/32 was added second but comes
    // last.
    std::vector<Ban> want = {{"192.0.2.0/24", 0, "a flood", now},
                             {"198.51.100.7", now + 60, "guessing", now},
                             {"2001:db8::/32", now + 600, "", now}};
    EXPECT_EQ(second->bans(now), want) << "seen by another connection, by range";
    // Past its end a ban is not listed; at the last second it still is.
    EXPECT_EQ(second->bans(now + 60).size(), 2u);
    // The end itself is already outside the ban: the one that ends at now + 60 is listed at now +
    // 59 and gone at now + 60.
    EXPECT_EQ(second->bans(now + 59).size(), 3u);
    // A second ban of a range takes the first's place.
    second->add_ban({"192.0.2.0/24", now + 3600, "again", now + 1});
    std::vector<Ban> bans = first->bans(now + 1);
    ASSERT_EQ(bans.size(), 3u);
    EXPECT_EQ(bans[0], (Ban{"192.0.2.0/24", now + 3600, "again", now + 1}));
    EXPECT_TRUE(first->remove_ban("198.51.100.7"));
    EXPECT_FALSE(first->remove_ban("198.51.100.7"));
    EXPECT_FALSE(first->remove_ban("203.0.113.0/24"));
    EXPECT_EQ(second->bans(now + 1).size(), 2u);
    // The bans are nobody's record: users come and go beside them.
    first->add(named("Anna"), "pw", now);
    EXPECT_TRUE(first->remove("anna"));
    EXPECT_EQ(second->bans(now + 1).size(), 2u);
}

TEST_P(UserStoreCases, CodesAreTakenOnceAndGoWithTheirUser) {
    auto made = open(true);
    UserStore& store = *made;
    store.add(named("Anna"), "pw", 0);
    store.add(named("Bert"), "pw", 0);
    EXPECT_FALSE(store.codes("anna"));
    // Codes can't be set for someone who doesn't exist, but asking for them or trying to take one
    // is just answered with no.
    EXPECT_THROW(store.set_codes("nobody", {"x", 0, {}}), StoreRefused);
    EXPECT_FALSE(store.codes("nobody"));
    EXPECT_FALSE(store.take_code_step("nobody", 5));
    EXPECT_FALSE(store.take_recovery_code("nobody", "h1"));

    // The secret is binary. The explicit length of 12 keeps the zero byte after "sealed"; stored
    // as a C string, it would come back with 6 bytes.
    store.set_codes("ANNA", {std::string("sealed\0bytes", 12), 100, {"h2", "h1"}});
    std::optional<CodeEnrolment> codes = store.codes("anna");
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->sealed_secret, std::string("sealed\0bytes", 12));
    EXPECT_EQ(codes->last_step, 100);
    // The hashes come back sorted, although h2 was given first.
    EXPECT_EQ(codes->recovery_hashes, (std::vector<std::string>{"h1", "h2"}));
    EXPECT_FALSE(store.codes("bert"));

    // A step counts once, and never one before the last taken, also when
    // another connection (another node, another front end) asks.
    auto other = open();
    struct Take {
        UserStore* by;
        int64_t step;
        bool taken;
    };
    // The last step taken starts at 100, so 100 and 99 are refused and 101 is taken. The other
    // connection must see that and refuse 101, then takes 103. That passes over 102, which is too
    // late for good, and 104 is next.
    for (const Take& t : std::vector<Take>{{&store, 100, false},
                                           {&store, 99, false},
                                           {&store, 101, true},
                                           {other.get(), 101, false},
                                           {other.get(), 103, true},
                                           {&store, 102, false},
                                           {&store, 104, true}}) {
        EXPECT_EQ(t.by->take_code_step("anna", t.step), t.taken) << "step " << t.step;
    }
    EXPECT_EQ(store.codes("anna")->last_step, 104);
    EXPECT_FALSE(store.take_code_step("bert", 200)) << "a user without codes takes none";

    EXPECT_FALSE(store.take_recovery_code("bert", "h1")) << "another user's code";
    EXPECT_TRUE(store.take_recovery_code("anna", "h1"));
    // The hash is removed as it is taken, and the other connection has to notice that too.
    EXPECT_FALSE(other->take_recovery_code("anna", "h1")) << "a recovery code is used once";
    EXPECT_EQ(store.codes("anna")->recovery_hashes, std::vector<std::string>{"h2"});

    // Enrolling again replaces the secret, the step and the codes.
    store.set_codes("anna", {"new", 7, {"h9"}});
    codes = store.codes("anna");
    EXPECT_EQ(codes->sealed_secret, "new");
    EXPECT_EQ(codes->last_step, 7);
    EXPECT_EQ(codes->recovery_hashes, std::vector<std::string>{"h9"});

    EXPECT_TRUE(store.remove_codes("anna"));
    // The second removal finds nothing and says so instead of failing.
    EXPECT_FALSE(store.remove_codes("anna"));
    EXPECT_FALSE(store.codes("anna"));
    EXPECT_FALSE(store.take_recovery_code("anna", "h9"));

    // The codes go with their user: a new user of the name has none.
    store.set_codes("bert", {"b", 1, {"hb"}});
    EXPECT_TRUE(store.remove("bert"));
    store.add(named("Bert"), "pw", 0);
    EXPECT_FALSE(store.codes("bert"));
    EXPECT_FALSE(store.take_recovery_code("bert", "hb"));
    // Runs the store's own check after users and codes have come and gone.
    store.check();
}

TEST_P(UserStoreCases, TerminalChoiceIsKeptBesideTheRecord) {
    auto made = open(true);
    UserStore& store = *made;
    UserRecord anna = store.add(named("Anna"), "pw", 0);
    store.add(named("Bert"), "pw", 0);
    // An unknown user gets the same default as a new one, so a caller that only asks needn't know
    // whether the user exists; setting a choice for him is refused.
    EXPECT_EQ(store.terminal_choice("anna"), TerminalChoice{}) << "a new user is automatic";
    EXPECT_EQ(store.terminal_choice("nobody"), TerminalChoice{});
    EXPECT_THROW(store.set_terminal_choice("nobody", {CharsetChoice::Cp437, false}),
                 StoreRefused);
    for (TerminalChoice choice : {TerminalChoice{CharsetChoice::Cp437, false},
                                  TerminalChoice{CharsetChoice::Utf8, true},
                                  TerminalChoice{CharsetChoice::Automatic, true}}) {
        store.set_terminal_choice("ANNA", choice);
        EXPECT_EQ(open()->terminal_choice("anna"), choice);
        // Saving the record, the plug-in's, leaves the choice alone.
        anna.city().assign(anna.city().view() == "Ulm" ? "Bonn" : "Ulm");
        // The city changes on each pass, from Ulm to Bonn and back, because a save without a
        // change would write nothing and prove nothing.
        EXPECT_TRUE(store.save(anna));
        EXPECT_EQ(store.terminal_choice("anna"), choice);
        // Guards against a choice stored without regard to its user.
        EXPECT_EQ(store.terminal_choice("bert"), TerminalChoice{});
    }
}

// What a password check costs, counted.
struct Work {
    uint64_t hashes, verifies;
};
// hash_work() gives running totals, so the work of one check is the difference around it. Nothing
// else in the process may hash meanwhile, or it would be counted as well.
Work work_of(const std::function<void()>& check) {
    HashWork before = hash_work();
    check();
    HashWork after = hash_work();
    return {after.hashes - before.hashes, after.verifies - before.verifies};
}

TEST_P(UserStoreCases, KnownAndUnknownNamesCostOneVerifyEach) {
    {
        auto made = open(true);
        made->add(named("Anna"), "Tulpe7", 0);
        // Stored with the system, so that a later process can verify against it for an unknown
        // name without first making a hash.
        made->dummy_hash();  // as init and the server's start make it
    }
    // A node is a new process: a store of its own, nothing made before.
    auto node = open();
    struct Case {
        const char* name;
        const char* password;
        bool right;
    };
    // An unknown name comes first, while this connection has done nothing yet: a dummy hash made
    // only when needed would show up as a hash there.
    const Case cases[] = {
        {"nobody", "Tulpe7", false}, {"anna", "Tulpe7", true},
        {"anna", "wrong", false},    {"someone else", "x", false},
    };
    for (const Case& c : cases) {
        bool answer = false;
        Work w = work_of([&] { answer = node->check_password(c.name, c.password); });
        EXPECT_EQ(answer, c.right) << c.name;
        EXPECT_EQ(w.hashes, 0u) << c.name << ": the dummy hash is the system's, made once";
        // One verify in each row, for a right, a wrong or an unknown login alike. If an unknown
        // name were answered without one, the faster answer would tell which names exist.
        EXPECT_EQ(w.verifies, 1u) << c.name;
    }
}

TEST_P(UserStoreCases, AnotherCostMakesTheDummyAndTheUsersHashAgain) {
    {
        auto made = open(true);
        made->add(named("Anna"), "Tulpe7", 0);
        made->dummy_hash();
    }
    // Has to differ from kCheap, or nothing stored would be out of date and the counts below would
    // be 0.
    constexpr HashCost kOther{16, 2};
    auto first = GetParam().open_store(dir.path, kOther, false);
    Work unknown = work_of([&] { first->check_password("nobody", "x"); });
    EXPECT_EQ(unknown.hashes, 1u) << "the old cost's dummy hash is made again, once";
    // The old hash is verified first, at its own cost. Only then is the password known to be
    // right, and it can be hashed again at the new cost: one verify and one hash.
    Work right = work_of([&] { EXPECT_TRUE(first->check_password("anna", "Tulpe7")); });
    EXPECT_EQ(right.verifies, 1u);
    EXPECT_EQ(right.hashes, 1u) << "a good login rehashes with the current cost";
    // A wrong password must never lead to a new hash, which would put it in the place of the right
    // one.
    Work wrong = work_of([&] { EXPECT_FALSE(first->check_password("anna", "nope")); });
    EXPECT_EQ(wrong.hashes, 0u);

    // Another process with the same cost finds both made already.
    auto second = GetParam().open_store(dir.path, kOther, false);
    for (const char* name : {"nobody", "anna"}) {
        Work w = work_of([&] { second->check_password(name, "Tulpe7"); });
        EXPECT_EQ(w.hashes, 0u) << name;
        EXPECT_EQ(w.verifies, 1u) << name;
    }
    EXPECT_FALSE(hash_needs_rehash(second->dummy_hash(), kOther));
    EXPECT_TRUE(second->check_password("ANNA", "Tulpe7"));
}

TEST(SqliteUserStore, DamagedPagesAreErrorsNeverEmptyAnswers) {
    TempDir dir;
    std::string path = dir / "users.db";
    {
        SqliteUserStore store(path, kCheap, true);
        // The store is filled and closed before the damage, so that no open connection holds the
        // pages.
        for (const char* name : {"Anna", "Bert", "Cora"}) store.add(named(name), "pw", 0);
        store.set_last_caller("Anna");
    }
    ASSERT_TRUE(damage_pages(path));
    // Built outside the try block: opening the damaged file is expected to succeed, and the damage
    // is met by the calls below.
    SqliteUserStore store(path, kCheap);
    struct Case {
        const char* call;
        std::function<void()> run;
    };
    // Reads and writes are both here. An empty answer would be the worst outcome for a read, since
    // a caller would take it for a user who doesn't exist or a store without users.
    const Case cases[] = {
        {"check", [&] { store.check(); }},
        {"find of a user", [&] { store.find("anna"); }},
        {"find of nobody", [&] { store.find("nobody"); }},
        {"list", [&] { store.list(); }},
        {"count", [&] { store.count(); }},
        {"check_password", [&] { store.check_password("anna", "pw"); }},
        {"remove", [&] { store.remove("bert"); }},
        {"add", [&] { store.add(named("Dora"), "pw", 0); }},
        {"save", [&] { store.save(named("Anna")); }},
        {"last_caller", [&] { store.last_caller(); }},
        {"keys", [&] { store.keys("anna"); }},
        {"add_key", [&] { store.add_key("anna", {"ssh-ed25519", "AAAAkey", "", 0}); }},
        {"remove_key", [&] { store.remove_key("anna", 1); }},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.call << " answered from a damaged store";
        } catch (const StoreError& e) {
            std::string message = e.what();
            // The message has to name the file as well as SQLite's complaint, so that whoever runs
            // the system knows which file is damaged.
            EXPECT_NE(message.find(path), std::string::npos) << c.call << ": " << message;
            EXPECT_NE(message.find("malformed"), std::string::npos) << c.call << ": " << message;
        }
    }
}

TEST(SqliteUserStore, EmptiedOrForeignFileIsReportedAndNeverGivenTables) {
    TempDir dir;
    std::string path = dir / "users.db";
    {
        SqliteUserStore store(path, kCheap, true);
        store.add(named("Anna"), "pw", 0);
    }
    // SQLite takes a file of 0 bytes for a new and empty database and would let tables be made in
    // it. The store itself has to notice that its own tables are gone.
    ASSERT_TRUE(empty_store(path));
    try {
        SqliteUserStore store(path, kCheap);
        ADD_FAILURE() << "an empty file taken for a store";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "no tables made";
    // Not even a write-ahead log may appear, which would mean that something had been written for
    // the emptied file.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));

    write_file(path, "not a database at all, but long enough to look like a header....."
                     "................................................................");
    EXPECT_THROW(SqliteUserStore(path, kCheap), StoreError);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A directory at the path must be the same kind of error as a file that is no database.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_THROW(SqliteUserStore(path, kCheap), StoreError) << "a directory";
}

TEST_P(UserStoreCases, AddsFromTwoConnectionsAtOnceGetNumbersOfTheirOwn) {
    // Each thread has a connection and a result vector of its own, so the two meet only in the
    // database.
    auto first = open(true);
    auto second = open();
    std::vector<uint32_t> numbers[2];
    auto add_ten = [](UserStore& store, const char* prefix, std::vector<uint32_t>& out) {
        for (int i = 0; i < 10; ++i) {
            std::string name = prefix + std::to_string(i);
            out.push_back(store.add(named(name.c_str()), "pw", 0).record_number());
        }
    };
    std::thread other([&] { add_ten(*second, "Bert", numbers[1]); });
    add_ten(*first, "Anna", numbers[0]);
    // numbers[1] belongs to the other thread until this join; it may be read only afterwards.
    other.join();
    std::vector<uint32_t> all = numbers[0];
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> expected(20);
    // Which thread gets which number is open, so the two lists are merged and sorted before they
    // are compared with 1 to 20. A number given twice or left out breaks the equality.
    for (uint32_t i = 0; i < 20; ++i) expected[i] = i + 1;
    EXPECT_EQ(all, expected) << "each number given once, none passed over";
    EXPECT_EQ(first->count(), 20u);
}

// A whole store copied from users.db into the row's store: the users with
// their numbers, hashes and keys, the next number and the system's values.
TEST_P(UserStoreCases, CopyFromUsersDbKeepsNumbersHashesAndTheNextNumber) {
    TempDir source_dir;
    SqliteUserStore source(source_dir / "users.db", kCheap, true);
    source.add(named("Anna"), "first", 0);
    source.add(named("Bert"), "second", 0);
    UserRecord cora = source.add(named("Cora"), "third", 0);
    cora.city().assign("Ulm");
    source.save(cora);
    // Leaves the numbers 1 and 3. A copy that numbered the users anew would turn Cora into 2.
    source.remove("bert");
    source.set_last_caller("Cora");
    source.add_key("cora", {"ssh-ed25519", "AAAAone", "laptop", 100});
    source.add_key("cora", {"ssh-ed25519", "AAAAtwo", "", 200});
    std::time_t now = std::time(nullptr);
    source.add_ban({"192.0.2.0/24", 0, "a flood", now});
    source.set_codes("cora", {"sealed", 321, {"ha", "hb"}});
    source.set_terminal_choice("cora", {CharsetChoice::Cp437, true});

    auto target = open(true);
    std::vector<std::pair<size_t, size_t>> progress;
    source.copy_to(*target, [&](size_t done, size_t total) { progress.emplace_back(done, total); });
    // The progress call comes once per user copied, with the total fixed from the start at the two
    // users who are left.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(target->count(), 2u);
    ASSERT_TRUE(target->find("cora"));
    EXPECT_EQ(target->find("cora")->record_number(), 3u);
    EXPECT_EQ(target->find("cora")->city().view(), "Ulm");
    // The source keeps only hashes, so a login that works in the target shows that the hashes went
    // over unchanged.
    EXPECT_TRUE(target->check_password("anna", "first"));
    EXPECT_TRUE(target->check_password("cora", "third"));
    EXPECT_FALSE(target->check_password("cora", "first"));
    EXPECT_EQ(target->last_caller(), "Cora");
    std::vector<AuthorizedKey> keys = target->keys("cora");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].base64, "AAAAone");
    EXPECT_EQ(keys[0].comment, "laptop");
    EXPECT_EQ(keys[0].added, 100);
    EXPECT_EQ(keys[1].base64, "AAAAtwo");
    EXPECT_TRUE(target->keys("anna").empty());
    EXPECT_EQ(target->bans(now), (std::vector<Ban>{{"192.0.2.0/24", 0, "a flood", now}}));
    std::optional<CodeEnrolment> codes = target->codes("cora");
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->sealed_secret, "sealed");
    EXPECT_EQ(codes->last_step, 321);
    EXPECT_EQ(codes->recovery_hashes, (std::vector<std::string>{"ha", "hb"}));
    EXPECT_FALSE(target->codes("anna"));
    EXPECT_EQ(target->terminal_choice("cora"), (TerminalChoice{CharsetChoice::Cp437, true}));
    EXPECT_EQ(target->terminal_choice("anna"), TerminalChoice{});
    // Carrying the last step along matters here: without it a code already used in the old store
    // could be used once more in the new one.
    EXPECT_FALSE(target->take_code_step("cora", 321)) << "the step taken stays taken";
    EXPECT_EQ(target->add(named("Dora"), "pw", 0).record_number(), 4u)
        << "the numbers of deleted users stay used";
    // Into a store with users the copy is refused and changes nothing.
    EXPECT_THROW(source.copy_to(*target), StoreRefused);
    // Anna, Cora and the new Dora: the refused copy neither added nor removed a user.
    EXPECT_EQ(target->count(), 3u);
}

// Door profiles: per board (without regard to case) and key, apart from
// the users, saved over and over in place, carried by a copy.
TEST_P(UserStoreCases, DoorProfilesAreKeptPerBoardAndKeyApartFromTheUsers) {
    auto store = open(true);
    store->add(named("Anna"), "pw", 0);
    // The profile has the same name as a real user on purpose; the lookups further down would show
    // any mixing of the two.
    UserRecord profile = named("Anna");
    profile.city().assign("Ulm");
    profile.password().assign("\x01");
    // A number other than 0 makes the key from the number, and its text reads 42. With 0 the name
    // is used, folded like a user's name, so Anna and ANNA give the same key.
    std::string by_number = door_profile_key(42, "Anna");
    std::string by_name = door_profile_key(0, "Anna");
    EXPECT_NE(by_number, by_name);
    EXPECT_EQ(by_name, door_profile_key(0, "ANNA"));
    EXPECT_EQ(door_profile_key_text(by_name), "ANNA");
    EXPECT_EQ(door_profile_key_text(by_number), "42");
    EXPECT_FALSE(store->find_door_profile("Night Owl", by_number));
    store->save_door_profile("Night Owl", by_number, profile, 100);
    profile.city().assign("Bonn");
    store->save_door_profile("Harbour", by_number, profile, 200);
    profile.city().assign("Köln");
    // The board's name is folded and trimmed, so this lands under Night Owl, beside the profile
    // kept by number and not over it.
    store->save_door_profile(" night owl ", by_name, profile, 300);

    auto again = open();
    std::optional<UserRecord> kept = again->find_door_profile("NIGHT OWL", by_number);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->city().view(), "Ulm");
    EXPECT_EQ(kept->password().view(), "") << "no password is kept";
    EXPECT_EQ(again->find_door_profile("Harbour", by_number)->city().view(), "Bonn");
    EXPECT_EQ(again->find_door_profile("Night Owl", by_name)->city().view(), "Köln");
    // Saved again: one row, the new bytes, the first creation.
    kept->city().assign("Rom");
    // The time 999 is passed, but created must stay 100: saving an existing profile replaces its
    // bytes and not its creation time.
    again->save_door_profile("Night Owl", by_number, *kept, 999);
    std::vector<DoorProfile> all = again->door_profiles();
    ASSERT_EQ(all.size(), 3u);
    // Sorted by board, with the spelling of the board's first save kept.
    EXPECT_EQ(all[0].board, "Harbour");
    EXPECT_EQ(all[1].board, "Night Owl");
    EXPECT_EQ(all[1].key, by_number);
    EXPECT_EQ(all[1].record.city().view(), "Rom");
    EXPECT_EQ(all[1].created, 100);
    // Never a user: not found, not counted, no password to check.
    EXPECT_EQ(again->count(), 1u);
    // The user's own city is still empty, though a profile with the same name was saved with
    // several.
    EXPECT_EQ(again->find("Anna")->city().view(), "");
    EXPECT_FALSE(again->check_password("Anna", "\x01"));

    TempDir copy_dir;
    SqliteUserStore copy(copy_dir / "users.db", kCheap, true);
    // Here the row's store is the source and SQLite the target, the other direction from the copy
    // test above.
    again->copy_to(copy);
    std::vector<DoorProfile> copied = copy.door_profiles();
    ASSERT_EQ(copied.size(), 3u);
    for (size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].board, all[i].board);
        EXPECT_EQ(copied[i].key, all[i].key);
        EXPECT_EQ(copied[i].created, all[i].created);
        EXPECT_EQ(std::string(copied[i].record.city().view()), all[i].record.city().view());
    }
    // A backup carries them too.
    again->backup(copy_dir / "backup.db");
    SqliteUserStore backup(copy_dir / "backup.db", kCheap);
    EXPECT_EQ(backup.door_profiles().size(), 3u);
    EXPECT_EQ(backup.find_door_profile("Harbour", by_number)->city().view(), "Bonn");
}

TEST(SqliteUserStore, AStoreOfTheSecondSchemaGetsTheDoorProfiles) {
    TempDir dir;
    {
        SqliteUserStore store(dir / "users.db", kCheap, true);
        store.add(named("Anna"), "pw", 0);
    }
    ASSERT_EQ(roll_back_sqlite_store(dir / "users.db", 3), "");
    // Opening is enough to bring an older database up to date; the caller makes no separate call
    // for it, and the user already there stays.
    SqliteUserStore again(dir / "users.db", kCheap);
    again.save_door_profile("Board", "7", named("Anna"), 0);
    EXPECT_EQ(again.door_profiles().size(), 1u);
    EXPECT_EQ(again.count(), 1u);
}

TEST(SqliteUserStore, NoPasswordInTheDatabaseFiles) {
    TempDir dir;
    {
        SqliteUserStore store(dir / "users.db", kCheap, true);
        UserRecord r = named("Anna");
        r.password().assign("Zebra42xyzzy");
        store.add(r, "Zebra42xyzzy", 0);
        // The second way in for a password: put into a record that was read back, then saved with
        // another change.
        UserRecord live = *store.find("anna");
        live.password().assign("Zebra42xyzzy");
        live.city().assign("Bonn");
        store.save(live);
    }
    // The write-ahead log and its index are searched too, since pages may stand there before they
    // reach users.db.
    for (const char* file : {"users.db", "users.db-wal", "users.db-shm"}) {
        std::string bytes = read_file(dir / file);
        EXPECT_EQ(bytes.find("Zebra42xyzzy"), std::string::npos) << file;
    }
}

TEST(SqliteUserStore, SurvivesReopenAndRefusesOverwriteOrMissing) {
    TempDir dir;
    {
        SqliteUserStore store(dir / "users.db", kCheap, true);
        store.add(named("Anna"), "pw", 0);
        store.set_last_caller("Anna");
    }
    // Asking to create refuses a file that is there, and not asking refuses one that is missing,
    // so neither a mistyped path nor a second init can silently give an empty store.
    EXPECT_THROW(SqliteUserStore(dir / "users.db", kCheap, true), StoreError);
    EXPECT_THROW(SqliteUserStore(dir / "other.db", kCheap, false), StoreError);
    SqliteUserStore again(dir / "users.db", kCheap);
    EXPECT_EQ(again.count(), 1u);
    EXPECT_EQ(again.last_caller(), "Anna");
}

TEST(SqliteUserStore, AStoreOfTheFirstSchemaGetsTheKeysTable) {
    TempDir dir;
    {
        SqliteUserStore store(dir / "users.db", kCheap, true);
        store.add(named("Anna"), "pw", 0);
    }
    // What the first schema left: no keys table, version 1.
    ASSERT_EQ(roll_back_sqlite_store(dir / "users.db", 1), "");
    SqliteUserStore again(dir / "users.db", kCheap);
    // Would fail if the table for keys had not been made when the store was opened.
    again.add_key("anna", {"ssh-ed25519", "AAAAkey", "", 0});
    EXPECT_EQ(again.keys("anna").size(), 1u);
    EXPECT_EQ(again.count(), 1u);
    // ... and, one step after the other, the account's tables.
    again.set_codes("anna", {"sealed", 5, {"h"}});
    EXPECT_TRUE(again.codes("anna"));
}

TEST(SqliteUserStore, AStoreOfTheFourthSchemaGetsTheAccountTablesWithEveryUserAutomatic) {
    TempDir dir;
    {
        SqliteUserStore store(dir / "users.db", kCheap, true);
        store.add(named("Anna"), "pw", 0);
        store.add_key("anna", {"ssh-ed25519", "AAAAkey", "", 0});
    }
    ASSERT_EQ(roll_back_sqlite_store(dir / "users.db", 5), "");
    SqliteUserStore again(dir / "users.db", kCheap);
    // A user from before the choice existed gets the same default as a new one.
    EXPECT_EQ(again.terminal_choice("anna"), TerminalChoice{});
    EXPECT_FALSE(again.codes("anna"));
    // The key was added before the roll back and must come through the change of schema.
    EXPECT_EQ(again.keys("anna").size(), 1u);
    again.set_terminal_choice("anna", {CharsetChoice::Utf8, true});
    EXPECT_EQ(again.terminal_choice("anna"), (TerminalChoice{CharsetChoice::Utf8, true}));
    again.check();
}

TEST(SqliteUserStore, AStoreOfTheSecondSchemaGetsTheBansTable) {
    TempDir dir;
    {
        SqliteUserStore store(dir / "users.db", kCheap, true);
        store.add(named("Anna"), "pw", 0);
    }
    ASSERT_EQ(roll_back_sqlite_store(dir / "users.db", 4), "");
    {
        SqliteUserStore again(dir / "users.db", kCheap);
        again.add_ban({"192.0.2.7", 0, "", 1});
        EXPECT_EQ(again.bans(2).size(), 1u);
        EXPECT_EQ(again.count(), 1u);
    }
    EXPECT_EQ(sqlite_schema_version(dir / "users.db"), SqliteUserStore::SCHEMA_VERSION);
}

// The copy is taken while another connection holds the database open with
// its latest writes still in the write-ahead log; it is one file that opens
// as a store with every user.
TEST(SqliteUserStore, BackupOfALiveStoreIsWholeAndOneFile) {
    TempDir dir;
    SqliteUserStore live(dir / "users.db", kCheap, true);
    // The writes go through this connection and the backup through the other, so the backup can't
    // rest on what its own connection has written.
    SqliteUserStore other(dir / "users.db", kCheap);
    for (int i = 0; i < 40; ++i) {
        UserRecord r = named(("User " + std::to_string(i)).c_str());
        r.city().assign("Bonn");
        other.add(r, "pw", 0);
    }
    UserRecord changed = *other.find("user 7");
    changed.city().assign("Ulm");
    other.save(changed);
    other.set_last_caller("User 7");
    // If the log were empty, the backup would have nothing to gather from it and the test would
    // prove little, so this is a condition and not a result.
    ASSERT_FALSE(read_file(dir / "users.db-wal").empty()) << "the writes are in the log";

    live.backup(dir / "copy.db");
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.db-wal"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "copy.db").c_str(), &st), 0);
    // The copy holds password hashes, so it must be open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        SqliteUserStore copy(dir / "copy.db", kCheap);
        EXPECT_EQ(copy.count(), 40u);
        EXPECT_EQ(copy.find("user 7")->city().view(), "Ulm");
        // The order is by number: sorted by name as text, User 9 would be the last.
        EXPECT_EQ(copy.list().back().name().view(), "User 39");
        EXPECT_EQ(copy.last_caller(), "User 7");
        EXPECT_TRUE(copy.check_password("user 39", "pw"));
    }
    std::string before = read_file(dir / "copy.db");
    EXPECT_THROW(live.backup(dir / "copy.db"), StoreError) << "never over a file";
    // The refused backup must leave the earlier copy byte for byte as it was.
    EXPECT_EQ(read_file(dir / "copy.db"), before);
    EXPECT_THROW(live.backup(dir / "no-such-dir/copy.db"), StoreError);
    // Neither the good backup nor the two refused ones may leave a file with .part in its name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
}

TEST(UserStore, NameKeyFoldsCaseAndOuterBlanks) {
    // Only the outer blanks go; the two inside stay two, so a name with one blank there is another
    // name.
    EXPECT_EQ(name_key(" anna  Berg "), "ANNA  BERG");
    // The small letters of code page 437 at 0x84, 0x94, 0x81 and 0x82 are a, o and u with an
    // umlaut and e with an acute accent, each turned into its capital.
    EXPECT_EQ(name_key("\x84\x94\x81\x82"), "\x8E\x99\x9A\x90");
    EXPECT_EQ(name_key("   "), "");
}

TEST(RecordDate, DayMonthTwoDigitYear) {
    // This is exactly midnight, so a time zone west of UTC would already give the 21st in local
    // time.
    std::time_t t = 1'766'361'600;  // 2025-12-22 00:00 UTC; the tests run in UTC
    RecordDate d = record_date(t);
    EXPECT_EQ(d.day, 22);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.year, 25);
}

TEST(UnknownPassword, FullLengthAcceptedAndNeverTheSame) {
    std::string a = unknown_password();
    std::string b = unknown_password();
    // A password that is allowed gives an empty problem text, so a generated one must pass the
    // same rules as a chosen one.
    EXPECT_EQ(a.size(), MAX_PASSWORD_LENGTH);
    EXPECT_EQ(password_problem(a), "");
    EXPECT_NE(a, b);
}

// A record and its new password are one transaction: a store that fails
// at the first write or at the second keeps the row as it was.  The fault
// is SQLite's own (a trigger), so this case is the SQLite store's.
TEST(SqliteUserStore, AFailedSaveWritesNothing) {
    struct Case {
        const char* name;
        const char* refused;  // what the store refuses to update
    };
    // The second row refuses only changes of the hash column. The record's update goes through
    // first and must then be undone, which shows that the two belong to one transaction.
    const Case cases[] = {
        {"the record refused", "users"},
        {"the hash refused after the record", "password_hash ON users"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SqliteUserStore store(dir / "users.db", kCheap, true);
        UserRecord r = named("Anna");
        r.city().assign("Bergen");
        r = store.add(r, "alt", 0);
        r.city().assign("Oslo");
        std::string fresh = "neu";
        // Set after the add, so that only the save meets the fault.
        ASSERT_TRUE(refuse_store_writes(dir / "users.db", c.refused, "disk full")) << c.name;
        try {
            store.save(r, &fresh);
            ADD_FAILURE() << c.name << ": the save did not fail";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos)
                << c.name << ": " << e.what();
        }
        // The same open store answers here, so the failed transaction must have ended and must not
        // show its half-done change.
        EXPECT_EQ(store.find("anna")->city().view(), "Bergen") << c.name;
        EXPECT_TRUE(store.check_password("anna", "alt")) << c.name;
        EXPECT_FALSE(store.check_password("anna", "neu")) << c.name;

        ASSERT_TRUE(allow_store_writes(dir / "users.db")) << c.name;
        // The same record and password are passed again: the failed try must not have marked them
        // as saved, or this save would find nothing to do.
        EXPECT_TRUE(store.save(r, &fresh)) << c.name << ": the same save, once the store takes it";
        EXPECT_EQ(store.find("anna")->city().view(), "Oslo") << c.name;
        EXPECT_TRUE(store.check_password("anna", "neu")) << c.name;
    }
}

// users.db changed under an open store: emptied in place (the inode kept,
// as `: > users.db` does), replaced, removed, its pages overwritten.  The
// next write is a StoreError that says so, and neither the write nor the
// close (whose checkpoint would copy the write-ahead log in) touches the
// file the fault left.
TEST(SqliteUserStore, AFileChangedUnderTheStoreTakesNoWriteAndNoCheckpoint) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> fault;
        const char* said;
    };
    // A missing file gives nullopt and an empty one an empty string, so that "removed" and
    // "emptied" can't be taken for each other in the last comparison.
    auto read_all = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const Case cases[] = {
        {"emptied", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); },
         "not the store that was opened: the file was cut to 0 bytes"},
        {"cut short",
         [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 99), 0); },
         "not the store that was opened: the file was cut to 99 bytes"},
        {"header overwritten",
         [](const std::string& path) {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             // Exactly the 16 bytes in which an SQLite file carries its header text are replaced.
             // The file is opened for reading and writing, which doesn't cut it, so its length and
             // the rest stay as they were.
             f.write("not a database!!", 16);
         },
         "not the store that was opened: the file no longer starts with a database header"},
        {"replaced",
         [](const std::string& path) {
             // Written beside the database and moved over it, so the path leads to another file
             // while the store still holds the old one open.
             write_file(path + ".new", std::string(8192, 'x'));
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         "not the store that was opened: the file was replaced by another"},
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); },
         "not the store that was opened: the file is gone"},
        {"pages overwritten", [](const std::string& path) { ASSERT_TRUE(damage_pages(path)); },
         "not the store that was opened: the schema does not answer: database disk image is "
         "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "users.db";
        {
            SqliteUserStore made(path, kCheap, true);
            for (const char* name : {"Anna", "Bert", "Cora"}) made.add(named(name), "pw", 0);
        }
        std::optional<std::string> left;
        {
            SqliteUserStore store(path, kCheap);
            UserRecord anna = *store.find("anna");
            anna.city().assign("Bergen");
            // Leaves a write in the write-ahead log before the fault, so that a checkpoint at
            // closing would have something to copy.
            ASSERT_TRUE(store.save(anna)) << "a save before the fault";
            c.fault(path);
            // Taken after the fault and before the next save: this is the state that has to last.
            left = read_all(path);
            // A new value is needed, as a save without a change would return without writing.
            anna.city().assign("Bremen");
            try {
                store.save(anna);
                ADD_FAILURE() << "a save into a changed file";
            } catch (const StoreError& e) {
                EXPECT_NE(std::string(e.what()).find(path + ": " + c.said), std::string::npos)
                    << e.what();
            }
            // The first refusal must not leave the store believing that all is well again.
            EXPECT_THROW(store.save(anna), StoreError) << "the second try as well";
        }
        // Compared after the block has closed the store, so a write made by the closing itself is
        // caught as well as one made by the two saves.
        EXPECT_EQ(read_all(path), left) << "the file written after the fault";
    }
}
