// The system's users, whatever keeps them.
//
// One row per user: the host-format UserRecord bytes with the password
// bytes zeroed, and apart from them the password's Argon2id hash.  Names
// are unique without regard to case.  Record numbers come from the store,
// rise, and are never given again, also after a delete.  A write that
// returned is durable.  Besides the users the store keeps a few values of
// the system as a whole (the last caller).
//
// What every store does alike (hashing, the dates a change sets, the
// password check that takes the same time for a name that does not exist)
// is written here once; an implementation only keeps rows.  A store belongs
// to the process that opened it; open a new one after a fork.
//
// Every call either answers or throws StoreError: "no such user" is an
// empty optional or false, never an exception, and a store that failed is
// never taken for an empty one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "system/bans.h"
#include "system/password_hash.h"

// The store failed: it cannot be read or written, or it is damaged.  The
// message names the store and says why in the store's own words.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer, not a failure: the store works and refuses this change (a
// name taken without regard to case, a user that does not exist, a key the
// user has already).  Not a StoreError, so that no caller takes it for a
// store that cannot take calls.
class StoreRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Today's date and the time of day in the records' form (two-digit year).
RecordDate record_date(std::time_t when);
RecordTime record_time(std::time_t when);

// The key names are compared by: code page 437 upper case, umlauts and the
// other accented letters with a capital included.
std::string name_key(std::string_view name_cp437);

// The record as every store keeps it: without the password.
UserRecord without_password(const UserRecord& record);

// A public key a user may log in with over SSH, as its authorized_keys
// line gives it.
struct AuthorizedKey {
    std::string type;     // "ssh-ed25519", ...
    std::string base64;   // the key itself
    std::string comment;  // UTF-8
    std::time_t added = 0;
};

// A user's one-time codes for the login's second factor: the secret as
// the system's code key sealed it, the last time step a code was taken
// for (a code counts once), and the hashes of the recovery codes not used
// yet.
struct CodeEnrolment {
    std::string sealed_secret;
    int64_t last_step = 0;
    std::vector<std::string> recovery_hashes;
};

// The caller's own choices of character set and window, beside the record
// (whose layout is the plug-in's).  Automatic leaves them to the terminal
// probe; a fixed window is the record's screen width and length.
enum class CharsetChoice : int { Automatic = 0, Cp437 = 1, Utf8 = 2 };
struct TerminalChoice {
    CharsetChoice charset = CharsetChoice::Automatic;
    bool fixed_window = false;
    bool operator==(const TerminalChoice&) const = default;
};

// A user as a copy of the whole store carries it: the record with its
// number, the hash, the public keys, the one-time codes and the terminal
// choices.
struct StoredUser {
    UserRecord record;
    std::string hash;
    std::vector<AuthorizedKey> keys;
    std::optional<CodeEnrolment> codes = {};
    TerminalChoice terminal = {};
};

// A caller of another board whose door runs the editor (call/door_call.h):
// the record kept per board and the caller's key there, apart from the
// board's own users, and never one that logs in on our lines.
struct DoorProfile {
    std::string board;  // UTF-8, as first named
    std::string key;    // door_profile_key()
    UserRecord record;  // without a password
    std::time_t created = 0;
};

// The key of a door caller on its board: the host's record number, or the
// caller's name (without regard to case) where the host gives none.  The
// two never meet: a name's key starts with '@'.
std::string door_profile_key(uint32_t record_number, std::string_view name_cp437);
// The key as people read it: the number, or the name (UTF-8).
std::string door_profile_key_text(std::string_view key);
// The board's name as profiles are looked up by: ASCII without regard to
// case, blanks around it dropped.
std::string door_board_key(std::string_view board);

// The system's own values by name, as a copy carries them.
using SystemValues = std::vector<std::pair<std::string, std::string>>;

class UserStore {
public:
    explicit UserStore(HashCost cost) : cost_(cost) {}
    virtual ~UserStore() = default;
    UserStore(const UserStore&) = delete;
    UserStore& operator=(const UserStore&) = delete;

    // A new user: the record as given (name set, password bytes ignored),
    // with the next record number and first_login today.  Returns the
    // record as stored.  Throws StoreRefused when the name is taken.
    UserRecord add(UserRecord record, std::string_view password, std::time_t now);

    virtual std::optional<UserRecord> find(std::string_view name_cp437) = 0;
    // Every user, by record number.
    virtual std::vector<UserRecord> list() = 0;
    virtual uint32_t count() = 0;

    // True when the name exists and the password is its password.  Either
    // way it costs one verify with the current cost: a name that does not
    // exist is checked against the system's dummy hash, and a stored hash
    // made with another cost is made again with this one after a good
    // check.  So a caller cannot tell known names from unknown ones by the
    // clock.
    bool check_password(std::string_view name_cp437, std::string_view password);

    // The hash that unknown names are checked against, kept in the store
    // for the whole system, made (once) where it is missing or has another
    // cost.  init and the server's start make it, so that no caller's
    // check pays for it.
    std::string dummy_hash();

    // Writes the record's bytes (password zeroed) when they differ from the
    // stored ones; with a new password its hash in the same transaction.
    // Returns true when something was written.  The row is the record
    // number's: a record with another name renames the user, refused with
    // StoreRefused when another user has that name.
    bool save(const UserRecord& record, const std::string* new_password = nullptr);

    // A new password: its hash and today's last_password_change.  Throws
    // StoreRefused when there is no user of that name.
    void set_password(std::string_view name_cp437, std::string_view password, std::time_t now);

    // Removes the user; false when there is none of that name.
    virtual bool remove(std::string_view name_cp437) = 0;

    // The user's public keys, in the order added; removing the user
    // removes them.  Adding a key the user has already, or one for a user
    // that does not exist, throws StoreRefused.
    virtual void add_key(std::string_view name_cp437, const AuthorizedKey& key) = 0;
    virtual std::vector<AuthorizedKey> keys(std::string_view name_cp437) = 0;
    // Removes the user's key at `position` (from 1, as keys() lists them);
    // false when there is none there.
    virtual bool remove_key(std::string_view name_cp437, size_t position) = 0;

    // The user's one-time codes; nothing when the user has none (or does
    // not exist).
    virtual std::optional<CodeEnrolment> codes(std::string_view name_cp437) = 0;
    // Enrols the user, replacing codes enrolled before; StoreRefused for a
    // user that does not exist.
    virtual void set_codes(std::string_view name_cp437, const CodeEnrolment& codes) = 0;
    // Takes a code's step: true when it is later than the last one taken,
    // which it becomes, in one conditional write, so that a code counts
    // once whichever node or front end is shown it first.
    virtual bool take_code_step(std::string_view name_cp437, int64_t step) = 0;
    // Takes a recovery code by its hash: true when the user had it unused;
    // it is gone then.
    virtual bool take_recovery_code(std::string_view name_cp437, const std::string& hash) = 0;
    // Switches the user's codes off; false when there were none.
    virtual bool remove_codes(std::string_view name_cp437) = 0;

    // The user's terminal choices (automatic for a user that has made
    // none or does not exist), and a new choice (StoreRefused for a user
    // that does not exist).
    virtual TerminalChoice terminal_choice(std::string_view name_cp437) = 0;
    virtual void set_terminal_choice(std::string_view name_cp437, const TerminalChoice& choice) = 0;

    // A consistent copy of the whole store, taken while callers use it, in
    // a new file `path` that a SQLite store opens.  Refuses a path that
    // exists.
    virtual void backup(const std::string& path) = 0;

    // Reads the whole store and throws StoreError when it is damaged.
    // Takes time in proportion to the store: for the sysop's commands and
    // the server's start, not for every call.
    virtual void check() = 0;

    // The banned addresses and ranges (system/bans.h), for every front end.
    // A ban of a range that has one already takes its place.
    virtual void add_ban(const Ban& ban) = 0;
    // The bans in force at `now`, by range; those run out are not listed.
    virtual std::vector<Ban> bans(std::time_t now) = 0;
    // Removes the ban of the range (as Ban::range writes it); false when
    // there is none.
    virtual bool remove_ban(std::string_view range) = 0;

    // The name (code page 437) of the last user who logged in.
    std::string last_caller() { return system_value("last_caller").value_or(""); }
    void set_last_caller(std::string_view name_cp437) {
        set_system_value("last_caller", name_cp437);
    }

    // Copies every user (record, number, hash, keys, codes, terminal
    // choices), the next record
    // number and the system's values into `target`, which holds no users, in one
    // transaction of the target's; `progress` hears of each user copied.
    // Then compares the counts and the next numbers of both, and throws
    // StoreError when they differ.
    using CopyProgress = std::function<void(size_t done, size_t total)>;
    void copy_to(UserStore& target, const CopyProgress& progress = {});

    // The door profile of (board, key); none before its first run.  A
    // store that keeps no profiles (a test's own) has none and refuses to
    // save one.
    virtual std::optional<UserRecord> find_door_profile(std::string_view board,
                                                        std::string_view key);
    // Writes the profile (its password bytes zeroed), made on the first
    // save with `now` as its creation; durable when it returns.
    virtual void save_door_profile(std::string_view board, std::string_view key,
                                   const UserRecord& record, std::time_t now);
    // Every door profile, by board and then key.
    virtual std::vector<DoorProfile> door_profiles();

    // Hashes with the store's cost.
    std::string hash(std::string_view password) const { return hash_password(password, cost_); }
    HashCost cost() const { return cost_; }

protected:
    // A user's row as the password check needs it.
    struct StoredHash {
        uint32_t record_number = 0;
        std::string hash;
    };

    // Adds the row (the record without its password and with number 0) and
    // returns the number given to it, in one transaction.  Throws
    // StoreRefused when the name (by name_key) is taken.
    virtual uint32_t insert(UserRecord record, const std::string& hash) = 0;
    // Writes the record's bytes where they differ, the name it holds, and
    // the hash when one is given, in one transaction; true when something
    // changed.  Throws StoreRefused when another user has the record's name.
    virtual bool write(const UserRecord& record, const std::string* hash) = 0;
    // Writes a new hash of the same password.
    virtual void replace_hash(uint32_t record_number, const std::string& hash) = 0;
    // The hash of the user of that name, if there is one.
    virtual std::optional<StoredHash> stored_hash(std::string_view name_cp437) = 0;
    // The system's own values by name; empty when never set.
    virtual std::optional<std::string> system_value(std::string_view key) = 0;
    virtual void set_system_value(std::string_view key, std::string_view value) = 0;

    // The number the next add gives.
    virtual uint32_t next_record_number() = 0;
    virtual SystemValues system_values() = 0;
    // Takes a whole copy in one transaction: the users with their numbers,
    // hashes and keys, the next number and the values.  Throws StoreError when
    // the store holds users already.
    virtual void take_copy(const std::vector<StoredUser>& users, uint32_t next_number,
                           const SystemValues& values, const CopyProgress& progress) = 0;

private:
    HashCost cost_;
    std::string dummy_hash_;  // as read or made by this process
};
