/*
 * Keeps a board's users, their password hashes, keys, codes and terminal choices, and also its
 * bans, system values and door profiles, in PostgreSQL tables over one shared connection. Users
 * are looked up by the bytes that name_key makes of a name, while their keys and codes are tied to
 * them by record number. Changes that need several statements run in a PgTransaction and take
 * effect at its commit. Single statements carry their condition in the SQL, so the number of
 * changed rows tells the outcome. Whole stores move through take_copy, which fills an empty
 * database, and backup, which writes a SQLite file.
 */
#include "system/pg_user_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/cp437.h"
#include "system/pg_connection.h"
#include "system/pg_schema.h"
#include "system/sqlite_user_store.h"

namespace {

// Copies at most UserRecord::SIZE bytes, so a longer value cannot run past the record's array and
// a shorter one leaves the tail as the constructor made it.
UserRecord record_from(std::string_view bytes) {
    UserRecord record;
    std::memcpy(record.bytes, bytes.data(), std::min(bytes.size(), size_t(UserRecord::SIZE)));
    return record;
}

PgParam record_param(const UserRecord& record) {
    return PgParam::bytes(record.bytes, UserRecord::SIZE);
}

std::string taken(std::string_view name) {
    return "a user named \"" + cp437_to_utf8(name) + "\" exists already";
}

}  // namespace

PgUserStore::PgUserStore(std::shared_ptr<PgConnection> db, HashCost cost, bool create)
    : UserStore(cost), db_(std::move(db)) {
    prepare_pg_schema(*db_, create);
}

uint32_t PgUserStore::insert(UserRecord record, const std::string& hash) {
    std::string name(record.name().view());
    std::string key = name_key(name);
    PgTransaction tx(*db_, "add");
    PgResult exists = db_->exec("SELECT 1 FROM users WHERE name_key = $1",
                                {PgParam::bytes(key)}, "add");
    if (exists.rows() > 0) throw StoreRefused(taken(name));
    // The row lock on the counter orders concurrent adds; a number is
    // used up only by an add that commits.
    PgResult next = db_->exec(
        "UPDATE user_numbers SET next_number = next_number + 1 RETURNING next_number - 1", {},
        "add");
    // With next_number at 8, the UPDATE leaves 9 and returns 8. The number has to go into the
    // record before the INSERT, which stores it both in its own column and within the record.
    auto number = uint32_t(next.number(0, 0));
    record.set_record_number(number);
    try {
        // The name column gets readable UTF-8, while name_key is sent as raw bytes, since CP437
        // bytes above 127 need not form valid UTF-8.
        db_->exec("INSERT INTO users (record_number, name, name_key, record, password_hash)"
                  " VALUES ($1::bigint, $2, $3, $4, $5)",
                  {std::to_string(number), cp437_to_utf8(name), PgParam::bytes(key),
                   record_param(record), hash},
                  "add");
    } catch (const PgError& e) {
        // Two sessions adding one name can both pass the SELECT above; the second then waits at
        // the counter and fails here on the unique key. Both ways end in the same refusal.
        if (e.unique_violation()) throw StoreRefused(taken(name));
        throw;
    }
    tx.commit();
    return number;
}

std::optional<UserRecord> PgUserStore::find(std::string_view name) {
    std::string key = name_key(name);
    PgResult row = db_->exec("SELECT record FROM users WHERE name_key = $1",
                             {PgParam::bytes(key)}, "find");
    if (row.rows() == 0) return std::nullopt;
    return record_from(row.bytes(0, 0));
}

std::vector<UserRecord> PgUserStore::list() {
    PgResult rows = db_->exec("SELECT record FROM users ORDER BY record_number", {}, "list");
    std::vector<UserRecord> users;
    users.reserve(size_t(rows.rows()));
    for (int i = 0; i < rows.rows(); ++i) users.push_back(record_from(rows.bytes(i, 0)));
    return users;
}

uint32_t PgUserStore::count() {
    return uint32_t(db_->exec("SELECT count(*) FROM users", {}, "count").number(0, 0));
}

std::optional<UserStore::StoredHash> PgUserStore::stored_hash(std::string_view name) {
    std::string key = name_key(name);
    PgResult row = db_->exec("SELECT record_number, password_hash FROM users WHERE name_key = $1",
                             {PgParam::bytes(key)}, "password check");
    if (row.rows() == 0) return std::nullopt;
    StoredHash stored;
    stored.record_number = uint32_t(row.number(0, 0));
    stored.hash = std::string(row.bytes(0, 1));
    return stored;
}

// Saves a record under the number it carries, and the hash too if one is given. Without a hash,
// false stands both for a record equal to the stored one and for a number that no user has.
bool PgUserStore::write(const UserRecord& stored, const std::string* hash) {
    UserRecord copy = stored;
    std::string name(copy.name().view());
    std::string key = name_key(name);
    if (key.empty()) throw StoreRefused("a user needs a name");
    std::string number = std::to_string(stored.record_number());
    // The name is in the record's bytes: a new name is a change, and the
    // unique key refuses one that another user has.
    auto update = [&] {
        // The comparison with the stored bytes keeps an unchanged record from counting as a
        // change. Name and key are written along with the record so that lookups follow a rename.
        try {
            return db_->exec("UPDATE users SET record = $1, name = $2, name_key = $3"
                             " WHERE record_number = $4::bigint AND record <> $1",
                             {record_param(stored), cp437_to_utf8(name), PgParam::bytes(key),
                              number},
                             "save")
                .changed();
        } catch (const PgError& e) {
            if (e.unique_violation()) throw StoreRefused(taken(name));
            throw;
        }
    };
    // One statement is its own transaction: one round trip.
    if (hash == nullptr) return update() > 0;
    // The password update has no such comparison, so with a hash any existing user counts: an
    // unchanged record gives 0 + 1, a changed one 1 + 1, an unknown number 0 + 0.
    PgTransaction tx(*db_, "save");
    int64_t changes = update();
    changes += db_->exec("UPDATE users SET password_hash = $1 WHERE record_number = $2::bigint",
                         {*hash, number}, "save")
                   .changed();
    tx.commit();
    return changes > 0;
}

void PgUserStore::replace_hash(uint32_t record_number, const std::string& hash) {
    db_->exec("UPDATE users SET password_hash = $1 WHERE record_number = $2::bigint",
              {hash, std::to_string(record_number)}, "replacing a hash");
}

// Gathers what three counts find into one StoreError. With next_number at 12, a user numbered 12
// or higher is reported, as a later add would reach that number. An empty user_numbers makes the
// second comparison null and its count 0, so it is the third count that reports it.
void PgUserStore::check() {
    // The server keeps its pages whole; what it cannot know is what a row
    // must hold to be a user of ours.
    PgResult found = db_->exec(
        "SELECT (SELECT count(*) FROM users WHERE length(record) <> $1::integer"
        "        OR password_hash = '' OR name_key = ''::bytea),"
        " (SELECT count(*) FROM users WHERE record_number >="
        "        (SELECT next_number FROM user_numbers)),"
        " (SELECT count(*) FROM user_numbers)",
        {std::to_string(UserRecord::SIZE)}, "checking the store");
    std::string problems;
    if (found.number(0, 0) > 0) {
        problems += std::to_string(found.number(0, 0)) + " user rows are not whole";
    }
    if (found.number(0, 1) > 0) {
        problems += (problems.empty() ? "" : "; ") + std::to_string(found.number(0, 1)) +
                    " users have numbers the store would give again";
    }
    if (found.number(0, 2) != 1) {
        problems += std::string(problems.empty() ? "" : "; ") + "the next record number is lost";
    }
    if (!problems.empty()) throw StoreError(db_->where() + ": damaged: " + problems);
}

bool PgUserStore::remove(std::string_view name) {
    std::string key = name_key(name);
    return db_->exec("DELETE FROM users WHERE name_key = $1", {PgParam::bytes(key)}, "delete")
               .changed() > 0;
}

// One statement does the lookup and the insert: an unknown name selects no row, and a key already
// held is dropped by the conflict clause. Both leave 0 added rows, so find is asked only
// afterwards, to choose the message.
void PgUserStore::add_key(std::string_view name, const AuthorizedKey& key) {
    std::string user_key = name_key(name);
    PgResult added = db_->exec(
        "INSERT INTO user_keys (record_number, type, key, comment, added)"
        " SELECT record_number, $2, $3, $4, $5::bigint FROM users WHERE name_key = $1"
        " ON CONFLICT DO NOTHING",
        {PgParam::bytes(user_key), key.type, key.base64, key.comment, std::to_string(key.added)},
        "add key");
    if (added.changed() == 1) return;
    if (!find(name)) throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
    throw StoreRefused("\"" + cp437_to_utf8(name) + "\" has that key already");
}

// Sorted by id, the order remove_key counts in, so an index in this list plus one is the position
// to pass there. An unknown name gives an empty list.
std::vector<AuthorizedKey> PgUserStore::keys(std::string_view name) {
    PgResult rows = db_->exec(
        "SELECT k.type, k.key, k.comment, k.added FROM user_keys k JOIN users u"
        " USING (record_number) WHERE u.name_key = $1 ORDER BY k.id",
        {PgParam::bytes(name_key(name))}, "keys");
    std::vector<AuthorizedKey> keys;
    for (int i = 0; i < rows.rows(); ++i) {
        keys.push_back({std::string(rows.bytes(i, 0)), std::string(rows.bytes(i, 1)),
                        std::string(rows.bytes(i, 2)), std::time_t(rows.number(i, 3))});
    }
    return keys;
}

// Positions count from 1: position 3 becomes OFFSET 2, the third key by id. Zero is turned away
// first because size_t is unsigned, and 0 - 1 would wrap to its largest value. A position past the
// end finds no id, deletes nothing and returns false.
bool PgUserStore::remove_key(std::string_view name, size_t position) {
    if (position == 0) return false;
    return db_->exec("DELETE FROM user_keys WHERE id = (SELECT k.id FROM user_keys k JOIN users u"
                     " USING (record_number) WHERE u.name_key = $1 ORDER BY k.id"
                     " LIMIT 1 OFFSET $2::bigint)",
                     {PgParam::bytes(name_key(name)), std::to_string(position - 1)},
                     "remove key")
               .changed() > 0;
}

// Takes the new ban's start as the present time: with added at 1000, a ban that ends at 1000 is
// cleared out, one that ends at 1001 stays, and an end of 0 means it never expires. A ban on a
// range already listed replaces the old end, reason and start.
void PgUserStore::add_ban(const Ban& ban) {
    PgTransaction tx(*db_, "add ban");
    db_->exec("DELETE FROM bans WHERE ends <> 0 AND ends <= $1::bigint",
              {std::to_string(ban.added)}, "add ban");
    db_->exec("INSERT INTO bans (address_range, ends, reason, added)"
              " VALUES ($1, $2::bigint, $3, $4::bigint)"
              " ON CONFLICT (address_range) DO UPDATE SET ends = EXCLUDED.ends,"
              " reason = EXCLUDED.reason, added = EXCLUDED.added",
              {ban.range, std::to_string(ban.until), ban.reason, std::to_string(ban.added)},
              "add ban");
    tx.commit();
}

// Draws the line where add_ban does: a ban whose end equals now is over. Expired rows stay in the
// table until the next add_ban, so they have to be filtered out here.
std::vector<Ban> PgUserStore::bans(std::time_t now) {
    PgResult rows = db_->exec(
        "SELECT address_range, ends, reason, added FROM bans"
        " WHERE ends = 0 OR ends > $1::bigint ORDER BY address_range",
        {std::to_string(now)}, "bans");
    std::vector<Ban> found;
    for (int i = 0; i < rows.rows(); ++i) {
        found.push_back({std::string(rows.bytes(i, 0)), std::time_t(rows.number(i, 1)),
                         std::string(rows.bytes(i, 2)), std::time_t(rows.number(i, 3))});
    }
    return found;
}

bool PgUserStore::remove_ban(std::string_view range) {
    return db_->exec("DELETE FROM bans WHERE address_range = $1", {range}, "remove ban")
               .changed() > 0;
}

std::optional<CodeEnrolment> PgUserStore::codes(std::string_view name) {
    PgResult row = db_->exec("SELECT c.secret, c.last_step, c.record_number FROM user_codes c"
                             " JOIN users u USING (record_number) WHERE u.name_key = $1",
                             {PgParam::bytes(name_key(name))}, "codes");
    if (row.rows() == 0) return std::nullopt;
    CodeEnrolment codes;
    codes.sealed_secret = std::string(row.bytes(0, 0));
    codes.last_step = row.number(0, 1);
    PgResult hashes = db_->exec("SELECT hash FROM user_recovery_codes WHERE record_number ="
                                " $1::bigint ORDER BY hash",
                                {std::to_string(row.number(0, 2))}, "codes");
    for (int i = 0; i < hashes.rows(); ++i) codes.recovery_hashes.emplace_back(hashes.bytes(i, 0));
    return codes;
}

// Opens no transaction of its own; set_codes and take_copy call it inside theirs, so the secret
// and its recovery hashes appear together. A repeated hash is passed over instead of failing the
// whole transaction.
void PgUserStore::insert_codes(const std::string& number, const CodeEnrolment& codes) {
    db_->exec("INSERT INTO user_codes (record_number, secret, last_step)"
              " VALUES ($1::bigint, $2, $3::bigint)",
              {number, PgParam::bytes(codes.sealed_secret), std::to_string(codes.last_step)},
              "codes");
    for (const std::string& hash : codes.recovery_hashes) {
        db_->exec("INSERT INTO user_recovery_codes (record_number, hash) VALUES ($1::bigint, $2)"
                  " ON CONFLICT DO NOTHING",
                  {number, hash}, "codes");
    }
}

void PgUserStore::set_codes(std::string_view name, const CodeEnrolment& codes) {
    PgTransaction tx(*db_, "codes");
    // FOR UPDATE holds the user's row until the transaction ends, so two calls for one user take
    // turns and cannot mix their codes, and the user cannot be deleted in between.
    PgResult user = db_->exec("SELECT record_number FROM users WHERE name_key = $1 FOR UPDATE",
                              {PgParam::bytes(name_key(name))}, "codes");
    if (user.rows() == 0) throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
    std::string number = std::to_string(user.number(0, 0));
    db_->exec("DELETE FROM user_codes WHERE record_number = $1::bigint", {number}, "codes");
    db_->exec("DELETE FROM user_recovery_codes WHERE record_number = $1::bigint", {number},
              "codes");
    insert_codes(number, codes);
    tx.commit();
}

// Accepts a step only if it is later than the last one taken: with last_step at 100, steps 99 and
// 100 return false, while 101 is stored and returns true. Test and write are one statement, so of
// two logins offering the same step at once only one succeeds.
bool PgUserStore::take_code_step(std::string_view name, int64_t step) {
    return db_->exec("UPDATE user_codes SET last_step = $2::bigint WHERE record_number ="
                     " (SELECT record_number FROM users WHERE name_key = $1)"
                     " AND last_step < $2::bigint",
                     {PgParam::bytes(name_key(name)), std::to_string(step)}, "take a code")
               .changed() > 0;
}

// The delete is itself the test: a second try with the same hash finds the row gone and returns
// false.
bool PgUserStore::take_recovery_code(std::string_view name, const std::string& hash) {
    return db_->exec("DELETE FROM user_recovery_codes WHERE record_number ="
                     " (SELECT record_number FROM users WHERE name_key = $1) AND hash = $2",
                     {PgParam::bytes(name_key(name)), hash}, "take a recovery code")
               .changed() > 0;
}

bool PgUserStore::remove_codes(std::string_view name) {
    PgTransaction tx(*db_, "codes");
    std::string key = name_key(name);
    int64_t removed = db_->exec("DELETE FROM user_codes WHERE record_number ="
                                " (SELECT record_number FROM users WHERE name_key = $1)",
                                {PgParam::bytes(key)}, "codes")
                          .changed();
    removed += db_->exec("DELETE FROM user_recovery_codes WHERE record_number ="
                         " (SELECT record_number FROM users WHERE name_key = $1)",
                         {PgParam::bytes(key)}, "codes")
                   .changed();
    tx.commit();
    return removed > 0;
}

TerminalChoice PgUserStore::terminal_choice(std::string_view name) {
    PgResult row = db_->exec("SELECT charset_choice, fixed_window::integer FROM users"
                             " WHERE name_key = $1",
                             {PgParam::bytes(name_key(name))}, "terminal choice");
    TerminalChoice choice;
    if (row.rows() == 0) return choice;
    int64_t charset = row.number(0, 0);
    // A number outside the range that ends at Utf8 is not cast and leaves the default charset
    // standing; the window setting is still read.
    if (charset >= 0 && charset <= int64_t(CharsetChoice::Utf8)) {
        choice.charset = CharsetChoice(charset);
    }
    choice.fixed_window = row.number(0, 1) != 0;
    return choice;
}

void PgUserStore::set_terminal_choice(std::string_view name, const TerminalChoice& choice) {
    int64_t changed = db_->exec("UPDATE users SET charset_choice = $2::integer,"
                                " fixed_window = $3::boolean WHERE name_key = $1",
                                {PgParam::bytes(name_key(name)),
                                 std::to_string(int(choice.charset)),
                                 choice.fixed_window ? "true" : "false"},
                                "terminal choice")
                          .changed();
    if (changed == 0) throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
}

void PgUserStore::backup(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a symlink that points nowhere counts as an existing
    // target.
    if (::lstat(path.c_str(), &st) == 0) throw StoreError(path + " exists already");
    // A users.db of the snapshot beside the target first; SQLite's own
    // backup then puts it into place whole, or not at all.
    std::string staged = path + ".staged" + std::to_string(::getpid());
    // SQLite can keep side files next to a database, so they go along with it. A file that is not
    // there only makes unlink fail, which is ignored.
    auto remove_staged = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            ::unlink((staged + suffix).c_str());
        }
    };
    remove_staged();
    try {
        SqliteUserStore copy(staged, cost(), true);
        // Repeatable read gives all queries on this connection up to the commit one view of the
        // database, so users and values fit together even while other front ends write.
        PgTransaction snapshot(*db_, "backup",
                               "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        copy_to(copy);
        snapshot.commit();
        copy.backup(path);
    } catch (...) {
        remove_staged();
        throw;
    }
    remove_staged();
}

std::optional<std::string> PgUserStore::system_value(std::string_view key) {
    PgResult row = db_->exec("SELECT value FROM system_values WHERE key = $1", {key},
                             "reading a system value");
    if (row.rows() == 0) return std::nullopt;
    return std::string(row.bytes(0, 0));
}

void PgUserStore::set_system_value(std::string_view key, std::string_view value) {
    db_->exec("INSERT INTO system_values (key, value) VALUES ($1, $2)"
              " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
              {key, PgParam::bytes(value)}, "writing a system value");
}

uint32_t PgUserStore::next_record_number() {
    return uint32_t(db_->exec("SELECT next_number FROM user_numbers", {}, "reading the next number")
                        .number(0, 0));
}

SystemValues PgUserStore::system_values() {
    PgResult rows =
        db_->exec("SELECT key, value FROM system_values ORDER BY key", {}, "reading the values");
    SystemValues values;
    for (int i = 0; i < rows.rows(); ++i) {
        values.emplace_back(std::string(rows.bytes(i, 0)), std::string(rows.bytes(i, 1)));
    }
    return values;
}

// Fills an empty database from another store's users, keeping their record numbers instead of
// drawing new ones as insert does. It is all one transaction, so other sessions see either nothing
// or the whole copy.
void PgUserStore::take_copy(const std::vector<StoredUser>& users, uint32_t next_number,
                            const SystemValues& values, const CopyProgress& progress) {
    PgTransaction tx(*db_, "copy");
    // Nothing else may add while the copy fills the table.
    db_->exec("LOCK TABLE users, user_numbers IN EXCLUSIVE MODE", {}, "copy");
    // Counted once the lock is held, so no other session can add a user between this test and the
    // inserts. Plain reads by others go on meanwhile.
    if (db_->exec("SELECT count(*) FROM users", {}, "copy").number(0, 0) != 0) {
        throw StoreRefused(db_->where() + " holds users already; refusing to overwrite them");
    }
    for (size_t i = 0; i < users.size(); ++i) {
        UserRecord record = users[i].record;
        std::string name(record.name().view());
        try {
            db_->exec("INSERT INTO users (record_number, name, name_key, record, password_hash)"
                      " VALUES ($1::bigint, $2, $3, $4, $5)",
                      {std::to_string(record.record_number()), cp437_to_utf8(name),
                       PgParam::bytes(name_key(name)), record_param(without_password(record)),
                       users[i].hash},
                      "copy");
        } catch (const PgError& e) {
            // A StoreError here, where insert throws StoreRefused: the table was empty at the
            // start, so the clash lies within the given list.
            if (e.unique_violation()) {
                throw StoreError("the copy of \"" + cp437_to_utf8(name) + "\" (number " +
                                 std::to_string(record.record_number()) +
                                 ") clashes with a user copied before it");
            }
            throw;
        }
        for (const AuthorizedKey& key : users[i].keys) {
            db_->exec("INSERT INTO user_keys (record_number, type, key, comment, added)"
                      " VALUES ($1::bigint, $2, $3, $4, $5::bigint)",
                      {std::to_string(record.record_number()), key.type, key.base64, key.comment,
                       std::to_string(key.added)},
                      "copy of a key");
        }
        std::string number = std::to_string(record.record_number());
        if (users[i].codes) insert_codes(number, *users[i].codes);
        db_->exec("UPDATE users SET charset_choice = $2::integer, fixed_window = $3::boolean"
                  " WHERE record_number = $1::bigint",
                  {number, std::to_string(int(users[i].terminal.charset)),
                   users[i].terminal.fixed_window ? "true" : "false"},
                  "copy");
        // The last call comes before the counter and the system values are written and before the
        // commit, so a full count does not yet mean a finished copy.
        if (progress) progress(i + 1, users.size());
    }
    // The counter is taken from the caller, not worked out from the highest number: with
    // next_number 12 and a highest user of 9, the next add gets 12, not 10.
    db_->exec("UPDATE user_numbers SET next_number = $1::bigint",
              {std::to_string(next_number)}, "copy");
    for (const auto& [key, value] : values) set_system_value(key, value);
    tx.commit();
}

// The board goes through door_board_key here as in save_door_profile; a change to one without the
// other would leave saved profiles unfound.
std::optional<UserRecord> PgUserStore::find_door_profile(std::string_view board,
                                                         std::string_view key) {
    PgResult row = db_->exec(
        "SELECT record FROM door_profiles WHERE board_key = $1 AND profile_key = $2",
        {PgParam::bytes(door_board_key(board)), PgParam::bytes(std::string(key))},
        "reading a door profile");
    if (row.rows() == 0) return std::nullopt;
    return record_from(row.bytes(0, 0));
}

// A second save for the same board and key changes only the record; the board's name as first
// written and the time of creation stay. The record passes through without_password before it is
// stored, as in take_copy.
void PgUserStore::save_door_profile(std::string_view board, std::string_view key,
                                    const UserRecord& record, std::time_t now) {
    db_->exec("INSERT INTO door_profiles (board, board_key, profile_key, record, created)"
              " VALUES ($1, $2, $3, $4, $5::bigint)"
              " ON CONFLICT (board_key, profile_key) DO UPDATE SET record = excluded.record",
              {std::string(board), PgParam::bytes(door_board_key(board)),
               PgParam::bytes(std::string(key)), record_param(without_password(record)),
               std::to_string(int64_t(now))},
              "saving a door profile");
}

std::vector<DoorProfile> PgUserStore::door_profiles() {
    PgResult rows = db_->exec("SELECT board, profile_key, record, created FROM door_profiles"
                              " ORDER BY board_key, profile_key",
                              {}, "listing the door profiles");
    std::vector<DoorProfile> profiles;
    for (int i = 0; i < rows.rows(); ++i) {
        profiles.push_back({std::string(rows.bytes(i, 0)), std::string(rows.bytes(i, 1)),
                            record_from(rows.bytes(i, 2)), std::time_t(rows.number(i, 3))});
    }
    return profiles;
}
