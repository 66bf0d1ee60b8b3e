#include "system/user_store.h"

#include <sys/stat.h>

#include <cstring>

#include "host/cp437.h"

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
    // Blanks around a name are never part of it.
    size_t start = key.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    size_t end = key.find_last_not_of(' ');
    return key.substr(start, end - start + 1);
}

namespace {

// A prepared statement that finalizes itself.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    explicit Stmt(sqlite3_stmt* stmt) : s(stmt) {}
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    void bind(int i, std::string_view text) {
        sqlite3_bind_text(s, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bind_blob(int i, const void* data, size_t size) {
        sqlite3_bind_blob(s, i, data, int(size), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    int step() { return sqlite3_step(s); }
};

// The record as the store keeps it: without the password.
UserRecord without_password(const UserRecord& record) {
    UserRecord copy = record;
    std::memset(copy.bytes + UserRecord::PASSWORD, 0, UserRecord::PASSWORD_SIZE);
    return copy;
}

UserRecord record_from(sqlite3_stmt* s, int column) {
    UserRecord record;
    const void* blob = sqlite3_column_blob(s, column);
    int size = sqlite3_column_bytes(s, column);
    if (blob != nullptr && size > 0) {
        std::memcpy(record.bytes, blob, size_t(size) < UserRecord::SIZE ? size_t(size)
                                                                        : UserRecord::SIZE);
    }
    return record;
}

}  // namespace

UserStore::UserStore(const std::string& path, HashCost cost, bool create) : cost_(cost) {
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (create && exists) throw StoreError(path + " exists already");
    if (!create && !exists) throw StoreError(path + " does not exist; run `pelorand init`");
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(path + ": " + message);
    }
    if (create) ::chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(db_, 10000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");

    int version = 0;
    {
        Stmt q(prepare("PRAGMA user_version"));
        if (q.step() == SQLITE_ROW) version = sqlite3_column_int(q.s, 0);
    }
    if (version == 0) {
        exec("BEGIN IMMEDIATE");
        exec("CREATE TABLE IF NOT EXISTS users ("
             " record_number INTEGER PRIMARY KEY AUTOINCREMENT,"
             " name TEXT NOT NULL,"
             " name_key BLOB NOT NULL UNIQUE,"
             " record BLOB NOT NULL,"
             " password_hash TEXT NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS system (key TEXT PRIMARY KEY, value BLOB)");
        exec("PRAGMA user_version=1");
        exec("COMMIT");
    } else if (version > SCHEMA_VERSION) {
        throw StoreError(path + " was made by a newer Pelorand (schema " +
                         std::to_string(version) + ")");
    }
}

UserStore::~UserStore() { sqlite3_close(db_); }

void UserStore::fail(const std::string& what) {
    std::string message = what + ": " + sqlite3_errmsg(db_);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw StoreError(message);
}

void UserStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "error";
        sqlite3_free(error);
        if (!sqlite3_get_autocommit(db_)) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw StoreError(std::string("users.db: ") + message);
    }
}

sqlite3_stmt* UserStore::prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("users.db");
    return s;
}

UserRecord UserStore::add(UserRecord record, std::string_view password, std::time_t now) {
    std::string name(record.name().view());
    std::string key = name_key(name);
    if (key.empty()) throw StoreError("a user needs a name");
    std::string hash = hash_password(password, cost_);
    record.set_first_login(record_date(now));
    record.set_last_password_change(record_date(now));
    exec("BEGIN IMMEDIATE");
    {
        Stmt q(prepare("SELECT 1 FROM users WHERE name_key = ?"));
        q.bind_blob(1, key.data(), key.size());
        if (q.step() == SQLITE_ROW) {
            exec("ROLLBACK");
            throw StoreError("a user named \"" + cp437_to_utf8(name) + "\" exists already");
        }
    }
    {
        Stmt q(prepare("INSERT INTO users (name, name_key, record, password_hash)"
                       " VALUES (?, ?, zeroblob(1024), ?)"));
        q.bind(1, cp437_to_utf8(name));
        q.bind_blob(2, key.data(), key.size());
        q.bind(3, hash);
        if (q.step() != SQLITE_DONE) fail("users.db: add");
    }
    auto number = uint32_t(sqlite3_last_insert_rowid(db_));
    record.set_record_number(number);
    UserRecord stored = without_password(record);
    {
        Stmt q(prepare("UPDATE users SET record = ? WHERE record_number = ?"));
        q.bind_blob(1, stored.bytes, UserRecord::SIZE);
        q.bind(2, int64_t(number));
        if (q.step() != SQLITE_DONE) fail("users.db: add");
    }
    exec("COMMIT");
    return stored;
}

std::optional<UserRecord> UserStore::find(std::string_view name) {
    std::string key = name_key(name);
    Stmt q(prepare("SELECT record FROM users WHERE name_key = ?"));
    q.bind_blob(1, key.data(), key.size());
    if (q.step() != SQLITE_ROW) return std::nullopt;
    return record_from(q.s, 0);
}

std::vector<UserRecord> UserStore::list() {
    std::vector<UserRecord> users;
    Stmt q(prepare("SELECT record FROM users ORDER BY record_number"));
    while (q.step() == SQLITE_ROW) users.push_back(record_from(q.s, 0));
    return users;
}

uint32_t UserStore::count() {
    Stmt q(prepare("SELECT count(*) FROM users"));
    return q.step() == SQLITE_ROW ? uint32_t(sqlite3_column_int64(q.s, 0)) : 0;
}

bool UserStore::check_password(std::string_view name, std::string_view password) {
    std::string key = name_key(name);
    std::string hash;
    {
        Stmt q(prepare("SELECT password_hash FROM users WHERE name_key = ?"));
        q.bind_blob(1, key.data(), key.size());
        if (q.step() == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(q.s, 0);
            hash = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
    }
    if (hash.empty()) {
        if (dummy_hash_.empty()) dummy_hash_ = hash_password("pelorand", cost_);
        verify_password(dummy_hash_, password);
        return false;
    }
    return verify_password(hash, password);
}

bool UserStore::save(const UserRecord& record, const std::string* new_password) {
    UserRecord stored = without_password(record);
    std::string hash;
    if (new_password != nullptr) hash = hash_password(*new_password, cost_);
    exec("BEGIN IMMEDIATE");
    int changes = 0;
    {
        Stmt q(prepare("UPDATE users SET record = ? WHERE record_number = ? AND record <> ?"));
        q.bind_blob(1, stored.bytes, UserRecord::SIZE);
        q.bind(2, int64_t(record.record_number()));
        q.bind_blob(3, stored.bytes, UserRecord::SIZE);
        if (q.step() != SQLITE_DONE) fail("users.db: save");
        changes += sqlite3_changes(db_);
    }
    if (new_password != nullptr) {
        Stmt q(prepare("UPDATE users SET password_hash = ? WHERE record_number = ?"));
        q.bind(1, hash);
        q.bind(2, int64_t(record.record_number()));
        if (q.step() != SQLITE_DONE) fail("users.db: save");
        changes += sqlite3_changes(db_);
    }
    exec("COMMIT");
    return changes > 0;
}

void UserStore::set_password(std::string_view name, std::string_view password, std::time_t now) {
    std::optional<UserRecord> record = find(name);
    if (!record) throw StoreError("no user named \"" + cp437_to_utf8(name) + "\"");
    record->set_last_password_change(record_date(now));
    std::string plain(password);
    save(*record, &plain);
    wipe(plain);
}

bool UserStore::remove(std::string_view name) {
    std::string key = name_key(name);
    Stmt q(prepare("DELETE FROM users WHERE name_key = ?"));
    q.bind_blob(1, key.data(), key.size());
    if (q.step() != SQLITE_DONE) fail("users.db: delete");
    return sqlite3_changes(db_) > 0;
}

std::string UserStore::last_caller() {
    Stmt q(prepare("SELECT value FROM system WHERE key = 'last_caller'"));
    if (q.step() != SQLITE_ROW) return {};
    const void* blob = sqlite3_column_blob(q.s, 0);
    int size = sqlite3_column_bytes(q.s, 0);
    return blob != nullptr ? std::string(static_cast<const char*>(blob), size_t(size))
                           : std::string();
}

void UserStore::set_last_caller(std::string_view name) {
    Stmt q(prepare("INSERT INTO system (key, value) VALUES ('last_caller', ?)"
                   " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.bind_blob(1, name.data(), name.size());
    if (q.step() != SQLITE_DONE) fail("users.db: last caller");
}
