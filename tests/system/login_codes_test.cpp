/*
 * Checks the second step of a login: time-based codes and recovery codes, against a real SQLite
 * store and key file in a temporary directory. keep_enrolment stores a user's secret with the last
 * step already used and returns the recovery codes; check_login_code then answers whether a typed
 * code is taken, replayed, wrong, spent as a recovery code, or unreadable for want of the key.
 * Taking a code changes the store, so the order of checks within a test matters.
 */
#include "system/login_codes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "system/code_key.h"
#include "system/one_time_codes.h"
#include "system/sqlite_user_store.h"
#include "tests/support/temp_dir.h"

namespace {

const HashCost kCheap{8, 1};
// A multiple of 30, so it falls on the start of a 30-second step: NOW + 30 is already the next
// step, and NOW + 40 still lies in it.
constexpr std::time_t NOW = 1800000000;

// The members' order matters: the directory must exist before the store opens its file there, and
// it outlives the store because members are destroyed in reverse.
struct Enrolled {
    TempDir dir;
    SqliteUserStore store{dir / "users.db", kCheap, true};
    std::string secret = new_totp_secret();
    std::vector<std::string> recovery;

    Enrolled() {
        UserRecord anna;
        anna.name().assign("Anna Berg");
        store.add(anna, "pw", 0);
        // Enrolled with now's code: that one counts no more.
        recovery = keep_enrolment(store, dir.path, "anna berg", secret, totp_step(NOW));
    }
    // Asks in capitals for the user enrolled in lowercase, so each check through here also needs
    // names to match whatever their case.
    CodeCheck check(std::string_view typed, std::time_t at = NOW) {
        return check_login_code(store, dir.path, "ANNA BERG", typed, at).check;
    }
    std::string code(int64_t step) { return totp_code(secret, step); }
};

}  // namespace

TEST(LoginCodes, EachCodeIsTakenOnceWithinOneStepOfSkew) {
    Enrolled e;
    int64_t now = totp_step(NOW);
    EXPECT_TRUE(has_codes(e.store, "anna berg"));
    EXPECT_EQ(e.check(e.code(now)), CodeCheck::Replayed) << "the code that confirmed the enrolment";
    struct Try {
        std::time_t at;
        std::string typed;
        CodeCheck check;
    };
    // The rows share one store and build on each other. At NOW + 60 the current step is now + 2,
    // so now + 3 is one ahead and taken; at NOW + 150 it is now + 5, so now + 4 is one behind. At
    // NOW + 300 it is now + 10, which puts now + 8 and now + 12 two steps off.
    for (const Try& t : std::vector<Try>{
             {NOW + 30, e.code(now + 1), CodeCheck::Taken},
             {NOW + 30, e.code(now + 1), CodeCheck::Replayed},
             {NOW + 40, e.code(now + 1), CodeCheck::Replayed},
             {NOW + 60, e.code(now + 1), CodeCheck::Replayed},  // past its step, still once
             {NOW + 60, e.code(now + 3), CodeCheck::Taken},     // a phone a step ahead
             {NOW + 150, e.code(now + 4), CodeCheck::Taken},    // a phone a step behind
             {NOW + 300, e.code(now + 8), CodeCheck::Wrong},    // two steps behind
             {NOW + 300, e.code(now + 12), CodeCheck::Wrong},   // two steps ahead
             {NOW + 300, "000000", CodeCheck::Wrong},
             {NOW + 300, "", CodeCheck::Wrong},
         }) {
        EXPECT_EQ(e.check(t.typed, t.at), t.check) << t.typed << " at " << t.at - NOW;
    }
}

TEST(LoginCodes, RecoveryCodesWorkOnceEachInEitherForm) {
    Enrolled e;
    ASSERT_EQ(e.recovery.size(), RECOVERY_CODES);
    for (size_t i = 0; i < e.recovery.size(); ++i) {
        // Odd entries are typed in the form shown to the user, even ones as returned; the fourth
        // is also lowercased.
        std::string typed = i % 2 ? shown_recovery_code(e.recovery[i]) : e.recovery[i];
        if (i == 3) {
            for (char& c : typed) c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        CodeAnswer answer = check_login_code(e.store, e.dir.path, "anna berg", typed, NOW);
        EXPECT_EQ(answer.check, CodeCheck::RecoveryUsed) << typed;
        EXPECT_EQ(answer.recovery_left, RECOVERY_CODES - 1 - i);
        EXPECT_EQ(e.check(typed), CodeCheck::Wrong) << "used twice: " << typed;
    }
    EXPECT_EQ(e.check("AAAAA-AAAAA"), CodeCheck::Wrong);
    // Enrolling again gives new codes; the old ones are gone.
    std::vector<std::string> old = e.recovery;
    // The secret stays the same, so the new recovery codes owe nothing to a new secret.
    e.recovery = keep_enrolment(e.store, e.dir.path, "anna berg", e.secret, 0);
    EXPECT_NE(e.recovery, old);
    EXPECT_EQ(e.check(old[0]), CodeCheck::Wrong);
    EXPECT_EQ(e.check(e.recovery[0]), CodeCheck::RecoveryUsed);
}

TEST(LoginCodes, WithoutItsKeyTheSecretIsUnreadableAndSwitchingOffEndsIt) {
    Enrolled e;
    std::string key_file = read_file(code_key_path(e.dir.path));
    ASSERT_EQ(::unlink(code_key_path(e.dir.path).c_str()), 0);
    // This code would be taken if the key were there, so the answer comes from the missing file
    // alone. It is not used up, and the same code serves again below.
    EXPECT_EQ(e.check(e.code(totp_step(NOW) + 1), NOW + 30), CodeCheck::Unreadable);
    // Another key, as a new one made in its place, opens nothing either.
    CodeKey::load_or_create(e.dir.path);
    EXPECT_EQ(e.check(e.code(totp_step(NOW) + 1), NOW + 30), CodeCheck::Unreadable);
    // Recovery codes depend on the key as well, but answer Wrong where the secret answers
    // Unreadable.
    EXPECT_EQ(e.check(e.recovery[0]), CodeCheck::Wrong);

    EXPECT_TRUE(switch_codes_off(e.store, "anna berg"));
    EXPECT_FALSE(has_codes(e.store, "anna berg"));
    // False the second time, as there is nothing left to switch off.
    EXPECT_FALSE(switch_codes_off(e.store, "anna berg"));
}

TEST(LoginCodes, NoSecretAndNoRecoveryCodeInTheStoresFiles) {
    Enrolled e;
    std::string base32 = base32_encode(e.secret);
    e.store.check();
    // SQLite's write-ahead log can hold recent writes that are not yet in the main file, so both
    // are searched.
    for (const char* file : {"users.db", "users.db-wal"}) {
        std::string bytes = read_file(e.dir / file);
        EXPECT_EQ(bytes.find(e.secret), std::string::npos) << file;
        EXPECT_EQ(bytes.find(base32), std::string::npos) << file;
        for (const std::string& code : e.recovery) {
            EXPECT_EQ(bytes.find(code), std::string::npos) << file << ": " << code;
        }
    }
}
