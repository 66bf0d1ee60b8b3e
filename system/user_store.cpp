/*
 * Does what is the same for every user store: hashing, dates, name keys, the password check and
 * the copy to another store. The public calls prepare a record or a hash and hand it to the
 * implementation's virtual calls, such as insert(), write() and stored_hash(). Records go through
 * without_password() before insert() and write(), so a password reaches the rows only as a hash.
 */
#include "system/user_store.h"

#include <cstring>

#include "host/cp437.h"
#include "system/text_words.h"

// Local time. tm_mon counts from 0 and tm_year from 1900, so December 2026 comes as 11 and 126 and
// is stored as 12 and 26.
RecordDate record_date(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return {uint8_t(tm.tm_mday), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_year % 100)};
}

RecordTime record_time(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return {uint8_t(tm.tm_hour), uint8_t(tm.tm_min), uint8_t(tm.tm_sec)};
}

// Works byte by byte and must not be given UTF-8, whose bytes it would change: C3 84 would become
// C3 8E. Names that differ only in blanks at the ends share a key.
std::string name_key(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        auto b = uint8_t(c);
        if (b >= 'a' && b <= 'z') b = uint8_t(b - 32);
        switch (b) {
            case 0x81: b = 0x9A; break;  // u umlaut
            case 0x84: b = 0x8E; break;  // a umlaut
            case 0x94: b = 0x99; break;  // o umlaut
            case 0x82: b = 0x90; break;  // e acute
            case 0x86: b = 0x8F; break;  // a ring
            case 0x91: b = 0x92; break;  // ae
            case 0x87: b = 0x80; break;  // c cedilla
            case 0xA4: b = 0xA5; break;  // n tilde
            default: break;
        }
        c = char(b);
    }
    return trim_blanks(key);
}

UserRecord without_password(const UserRecord& record) {
    UserRecord copy = record;
    std::memset(copy.bytes + UserRecord::PASSWORD, 0, UserRecord::PASSWORD_SIZE);
    return copy;
}

UserRecord UserStore::add(UserRecord record, std::string_view password, std::time_t now) {
    if (name_key(record.name().view()).empty()) throw StoreRefused("a user needs a name");
    std::string hash = hash_password(password, cost_);
    record.set_first_login(record_date(now));
    record.set_last_password_change(record_date(now));
    // insert() wants the number 0 and returns the one it gave, which is then put into the record
    // for the caller.
    record.set_record_number(0);
    record.set_record_number(insert(without_password(record), hash));
    return without_password(record);
}

namespace {
constexpr const char* DUMMY_HASH_KEY = "dummy_hash";
}  // namespace

// Looks in memory, then in the store, then makes a new hash; a hash found is used only if it fits
// the current cost. One made here replaces the kept one, so later processes find it.
std::string UserStore::dummy_hash() {
    if (!dummy_hash_.empty() && !hash_needs_rehash(dummy_hash_, cost_)) return dummy_hash_;
    std::optional<std::string> kept = system_value(DUMMY_HASH_KEY);
    if (kept && !hash_needs_rehash(*kept, cost_)) {
        dummy_hash_ = *kept;
    } else {
        // Of a password nobody has: random bytes, never kept.
        std::string secret = unknown_password();
        dummy_hash_ = hash_password(secret, cost_);
        wipe(secret);
        set_system_value(DUMMY_HASH_KEY, dummy_hash_);
    }
    return dummy_hash_;
}

bool UserStore::check_password(std::string_view name, std::string_view password) {
    std::optional<StoredHash> stored = stored_hash(name);
    // An unknown name, or a user without a hash, still costs a verify; its result is ignored, so
    // even a match is refused.
    if (!stored || stored->hash.empty()) {
        verify_password(dummy_hash(), password);
        return false;
    }
    if (!verify_password(stored->hash, password)) return false;
    // Only here is the plain password at hand and known to be right, which a new hash needs.
    if (hash_needs_rehash(stored->hash, cost_)) {
        replace_hash(stored->record_number, hash_password(password, cost_));
    }
    return true;
}

bool UserStore::save(const UserRecord& record, const std::string* new_password) {
    std::string hash;
    if (new_password != nullptr) hash = hash_password(*new_password, cost_);
    return write(without_password(record), new_password != nullptr ? &hash : nullptr);
}

void UserStore::set_password(std::string_view name, std::string_view password, std::time_t now) {
    std::optional<UserRecord> record = find(name);
    if (!record) throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
    record->set_last_password_change(record_date(now));
    std::string plain(password);
    save(*record, &plain);
    wipe(plain);
}

void UserStore::copy_to(UserStore& target, const CopyProgress& progress) {
    std::vector<StoredUser> users;
    for (UserRecord& record : list()) {
        std::optional<StoredHash> stored = stored_hash(record.name().view());
        // list() and stored_hash() are separate reads, so a user deleted or renamed between them
        // shows up as no hash or another number.
        if (!stored || stored->record_number != record.record_number()) {
            throw StoreError("the user \"" + cp437_to_utf8(record.name().view()) +
                             "\" changed during the copy; copy again");
        }
        std::vector<AuthorizedKey> user_keys = keys(record.name().view());
        users.push_back({record, std::move(stored->hash), std::move(user_keys),
                         codes(record.name().view()), terminal_choice(record.name().view())});
    }
    uint32_t next = next_record_number();
    std::vector<DoorProfile> profiles = door_profiles();
    target.take_copy(users, next, system_values(), progress);
    // Passing created as the time keeps the profile's first date. These saves come after
    // take_copy() and are not part of its transaction.
    for (const DoorProfile& profile : profiles) {
        target.save_door_profile(profile.board, profile.key, profile.record, profile.created);
    }
    if (size_t there = target.door_profiles().size(); there != profiles.size()) {
        throw StoreError("the copy holds " + std::to_string(there) + " door profiles, where the "
                         "store holds " + std::to_string(profiles.size()));
    }
    uint32_t copied = target.count();
    uint32_t next_there = target.next_record_number();
    if (copied != users.size() || next_there != next) {
        throw StoreError("the copy holds " + std::to_string(copied) + " users and gives number " +
                         std::to_string(next_there) + " next, where the store holds " +
                         std::to_string(users.size()) + " and gives " + std::to_string(next));
    }
    // The bans go with the board: a copy is another front end's store.
    for (const Ban& ban : bans(std::time(nullptr))) target.add_ban(ban);
}

// Number 42 gives "42"; number 0 means the host gave none, and "Jane Doe" then gives "@JANE DOE".
std::string door_profile_key(uint32_t record_number, std::string_view name_cp437) {
    if (record_number != 0) return std::to_string(record_number);
    return "@" + name_key(name_cp437);
}

std::string door_profile_key_text(std::string_view key) {
    if (!key.empty() && key.front() == '@') return cp437_to_utf8(key.substr(1));
    return std::string(key);
}

std::string door_board_key(std::string_view board) {
    while (!board.empty() && board.front() == ' ') board.remove_prefix(1);
    while (!board.empty() && board.back() == ' ') board.remove_suffix(1);
    std::string key;
    // Only A to Z change, so UTF-8 letters stay whole and an accented capital does not match its
    // small letter.
    for (char c : board) key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return key;
}

// This default and the two below let a store without profiles be the source of copy_to(): its list
// is empty, so the target's save_door_profile() is not called.
std::optional<UserRecord> UserStore::find_door_profile(std::string_view, std::string_view) {
    return std::nullopt;
}

void UserStore::save_door_profile(std::string_view, std::string_view, const UserRecord&,
                                  std::time_t) {
    throw StoreError("this store keeps no door profiles");
}

std::vector<DoorProfile> UserStore::door_profiles() { return {}; }
