/*
 * Keeps users, their keys, login codes, bans, system values and door profiles in one SQLite file,
 * and copies such files whole. An operation prepares a Stmt, binds its values and steps it; a
 * failed step throws StoreError after rolling back the open transaction, while StoreRefused tells
 * of a request the data does not allow. Ordinary saves begin with check_file(), which compares the
 * file on disk with the one opened and, once they differ, refuses from then on. Changes of several
 * statements run between BEGIN IMMEDIATE and COMMIT, so other processes on the same file see them
 * whole.
 */
#include "system/sqlite_user_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/cp437.h"
#include "base/monotonic_clock.h"
#include "base/unique_fd.h"

namespace {

// SQLite's words for its last failure, except a full disk: SQLite says
// "database or disk is full" or, when the write itself failed, only "disk
// I/O error", and the sysop needs to know there is no room.
std::string sqlite_failure(sqlite3* db) {
    // SQLite leaves the handle null when it could not allocate a connection, so there is nothing
    // to ask for words.
    if (db == nullptr) return "out of memory";
    int code = sqlite3_extended_errcode(db);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, or 0x30A,
    // and masks to 0x0A, SQLITE_IOERR. The system's own errno then tells a full device from other
    // I/O failures.
    if ((code & 0xFF) == SQLITE_FULL ||
        ((code & 0xFF) == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC)) {
        // exec() compares its message with this exact text, so the two must change together.
        return "no space left on the device";
    }
    return sqlite3_errmsg(db);
}

}  // namespace

// A prepared statement that finalizes itself.  Its steps tell a row, the
// end and a failure apart; a failure throws, so that no caller takes a
// damaged store for an empty one.
class SqliteUserStore::Stmt {
public:
    // When this throws, the destructor does not run. Nothing leaks, since a failed prepare leaves
    // the statement null.
    Stmt(SqliteUserStore& store, const char* sql) : store_(store) {
        if (sqlite3_prepare_v2(store.db_, sql, -1, &s_, nullptr) != SQLITE_OK) {
            store.fail("cannot read the store");
        }
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as
    // cp437_to_utf8(name) may be bound directly. Parameters count from 1, the columns of the
    // readers below from 0.
    void bind(int i, std::string_view text) {
        sqlite3_bind_text(s_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    // With a null `data` SQLite binds NULL and not an empty blob; blob() reads both back as an
    // empty string.
    void bind_blob(int i, const void* data, size_t size) {
        sqlite3_bind_blob(s_, i, data, int(size), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }

    // True at a row, false at the end; throws on anything else.
    bool row(const char* doing) {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // fail() throws on every path, so the function does not run off its end without a value.
        store_.fail(doing);
    }
    // Runs a statement that returns no rows.
    void run(const char* doing) {
        while (row(doing)) {
        }
    }
    // The single row a query must return (count(*), a pragma).
    void one_row(const char* doing) {
        // SQLite has no error to report for a query that merely ended, so the reason is given
        // here.
        if (!row(doing)) store_.fail(doing, "no answer");
    }

    int64_t integer(int column) { return sqlite3_column_int64(s_, column); }
    std::string text(int column) {
        // The pointer is good only until the next step or the finalize, so the text is copied at
        // once. NULL reads as an empty string.
        const unsigned char* t = sqlite3_column_text(s_, column);
        return t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
    std::string blob(int column) {
        // Pointer first, size second: fetching the value may convert it, and the size must be that
        // of the converted form. A blob of length zero comes back as a null pointer.
        const void* b = sqlite3_column_blob(s_, column);
        int size = sqlite3_column_bytes(s_, column);
        return b != nullptr ? std::string(static_cast<const char*>(b), size_t(size)) : "";
    }
    // A shorter blob fills the front of the record and leaves the rest as a new UserRecord has it;
    // a longer one is cut at UserRecord::SIZE, so the copy cannot run past the record.
    UserRecord record(int column) {
        UserRecord record;
        const void* b = sqlite3_column_blob(s_, column);
        int size = sqlite3_column_bytes(s_, column);
        if (b != nullptr && size > 0) {
            std::memcpy(record.bytes, b,
                        size_t(size) < UserRecord::SIZE ? size_t(size) : UserRecord::SIZE);
        }
        return record;
    }

private:
    SqliteUserStore& store_;
    sqlite3_stmt* s_ = nullptr;
};

namespace {

// The database header's size and its first bytes: a file shorter than the
// header, or that does not start with them, is no SQLite database.
constexpr off_t SQLITE_HEADER = 100;
constexpr char SQLITE_MAGIC[] = "SQLite format 3";  // with its NUL: 16 bytes

// How long a node waits for another node's write before it gives up.
constexpr std::chrono::seconds BUSY_TIMEOUT{10};

// Another node holds the write lock.  SQLite's own handler sleeps in
// growing steps up to 25 ms and so sleeps on long after the lock is free,
// while a write that holds it lasts about one fsync; short steps take the
// lock within half a millisecond of its release, for a caller's echo waits
// on it.
int wait_for_lock(void* context, int tries) {
    // `context` is the store's busy_since_. SQLite passes just the count of tries so far, so the
    // start of the wait is kept there and set anew when a wait begins with `tries` at 0.
    auto* since = static_cast<MonotonicClock::time_point*>(context);
    MonotonicClock::time_point now = monotonic_now();
    if (tries == 0) *since = now;
    // Zero tells SQLite to give up, and the statement then fails with SQLITE_BUSY; any other value
    // makes it try the lock again.
    if (now - *since >= BUSY_TIMEOUT) return 0;
    // Tries 0 to 9 sleep 0.1 ms each, 10 to 39 sleep 0.25 ms, later ones 0.5 ms: about 1 ms, then
    // 7.5 ms more, then the longest step until the time is up.
    timespec step{0, tries < 10 ? 100'000 : tries < 40 ? 250'000 : 500'000};
    nanosleep(&step, nullptr);
    return 1;
}

}  // namespace

namespace {
// Declared ahead because copy_sqlite_file() needs it; the body stands before backup().
void sync_path(const std::string& path, int flags);
}  // namespace

// Opens the file read-only, so asking does not create one. Nothing comes back when it cannot be
// opened or has no readable users table, which keeps that case apart from a store with 0 users.
// The handle is closed after a failed open too, as SQLite usually hands one out even then;
// finalizing or closing null does nothing.
std::optional<int64_t> sqlite_store_user_count(const std::string& path) {
    sqlite3* db = nullptr;
    std::optional<int64_t> count;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM users", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            count = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

// Copies through SQLite's backup interface and not byte by byte, so that committed pages still in
// a write-ahead log are part of the copy. It needs no SqliteUserStore, and so works on a file
// whose schema version the constructor would refuse.
void copy_sqlite_file(const std::string& from, const std::string& to,
                      const std::function<void(size_t, size_t)>& progress) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) throw StoreError(from + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw StoreError(from + " is not a regular file");
    sqlite3* source = nullptr;
    sqlite3* copy = nullptr;
    // The message is put together before the handles are closed, since `said_by` is one of them.
    // It throws, so the code after a call to it may count on success.
    auto give_up = [&](const std::string& what, sqlite3* said_by) {
        std::string message = from + ": " + what;
        if (said_by != nullptr) message += ": " + sqlite_failure(said_by);
        sqlite3_close(source);
        sqlite3_close(copy);
        ::unlink(to.c_str());
        throw StoreError(message);
    };
    if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        give_up("cannot be opened", source);
    }
    // Made here and not by SQLite, so that it has mode 0600 from the start. SQLite takes the empty
    // file for an empty database.
    UniqueFd made(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!made) give_up(to + ": " + std::strerror(errno), nullptr);
    made.close();
    if (sqlite3_open_v2(to.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        give_up("cannot make the copy", copy);
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    // The backup interface leaves its errors on the destination's handle, which is why `copy` is
    // asked here and after the last step, even for trouble in reading the source.
    if (backup == nullptr) give_up("cannot be read", copy);
    int rc;
    while ((rc = sqlite3_backup_step(backup, 256)) == SQLITE_OK || rc == SQLITE_BUSY ||
           rc == SQLITE_LOCKED) {
        // Called after a step that leaves pages to do, not after the last one. A source of 600
        // pages reports 256 and 512 of 600 and then ends, so a caller that shows progress must not
        // wait for 600 of 600.
        if (progress) {
            int total = sqlite3_backup_pagecount(backup);
            progress(size_t(total - sqlite3_backup_remaining(backup)), size_t(total));
        }
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) give_up("cannot be read", copy);
    sqlite3_close(source);
    // Set to null so that a later give_up() does not close it a second time.
    source = nullptr;
    if (sqlite3_close(copy) != SQLITE_OK) give_up("cannot close the copy", copy);
    copy = nullptr;
    sync_path(to, O_RDONLY);
}

// The order matters: the file tests come before SQLite could create anything, the busy handler
// before the first statement that may meet a lock, and the descriptor in file_ last, when the file
// is known to be a store.
SqliteUserStore::SqliteUserStore(const std::string& path, HashCost cost, bool create)
    : UserStore(cost), path_(path) {
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (create && exists) throw StoreError(path + " exists already");
    if (!create && !exists) {
        throw StoreError(path + " does not exist; put a backup back with `pelorand restore FILE`");
    }
    if (exists && !S_ISREG(st.st_mode)) throw StoreError(path + " is not a regular file");
    // FULLMUTEX makes SQLite serialize the calls on this one connection when several threads use
    // it.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = sqlite_failure(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(path + ": " + message);
    }
    if (create) ::chmod(path.c_str(), 0600);
    sqlite3_busy_handler(db_, wait_for_lock, &busy_since_);
    try {
        open_schema(create);
        // Stays open as long as the connection, for two reasons. It holds the inode, so its number
        // cannot pass to another file while file_problem() compares by it. And closing a
        // descriptor drops the process's POSIX locks on that file, SQLite's own among them, so it
        // must not be closed before db_.
        file_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file_) throw StoreError(path + ": " + std::strerror(errno));
        struct stat opened {};
        // file_problem() takes a file shorter than the header for a cut one only after a whole
        // header has been seen, here or later.
        had_header_ = ::fstat(file_.get(), &opened) == 0 && opened.st_size >= SQLITE_HEADER;
    } catch (...) {
        // A constructor that throws gets no destructor call, so the connection is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void SqliteUserStore::open_schema(bool create) {
    int64_t version = 0;
    if (!create) {
        // Read before anything is written: an emptied or foreign file is
        // reported, never given tables of ours.
        Stmt q(*this, "PRAGMA user_version");
        q.one_row("cannot read the store");
        version = q.integer(0);
        if (version == 0) {
            throw StoreError(path_ + ": holds no user store (the file is empty or not made by "
                                     "`pelorand init`)");
        }
        if (version > SCHEMA_VERSION) {
            throw StoreError(path_ + " was made by a newer Pelorand (schema " +
                             std::to_string(version) + ")");
        }
    }
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    if (version == SCHEMA_VERSION) return;
    // Every step missing, from the first for a new store, in one
    // transaction with the version: a store is at one version or the next.
    exec("BEGIN IMMEDIATE");
    size_t count = 0;
    const SchemaStep* steps = schema_steps(&count);
    // steps[v] leads from version v to v + 1: a store at version 2 starts with steps[2], a new one
    // with steps[0]. A step with no SQL for SQLite still counts as a version, so the index and the
    // version stay in line.
    for (size_t v = size_t(version); v < count; ++v) {
        if (*steps[v].sqlite != '\0') exec(steps[v].sqlite);
    }
    exec(("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION)).c_str());
    exec("COMMIT");
}

std::optional<UserRecord> SqliteUserStore::find_door_profile(std::string_view board,
                                                             std::string_view key) {
    std::string board_key = door_board_key(board);
    Stmt q(*this, "SELECT record FROM door_profiles WHERE board_key = ? AND profile_key = ?");
    q.bind_blob(1, board_key.data(), board_key.size());
    q.bind_blob(2, key.data(), key.size());
    if (!q.row("cannot read a door profile")) return std::nullopt;
    return q.record(0);
}

void SqliteUserStore::save_door_profile(std::string_view board, std::string_view key,
                                        const UserRecord& record, std::time_t now) {
    check_file();
    std::string board_key = door_board_key(board);
    UserRecord stored = without_password(record);
    // A second save for the same board and key replaces the record alone; `board` and `created`
    // keep the values of the first save.
    Stmt q(*this, "INSERT INTO door_profiles (board, board_key, profile_key, record, created)"
                  " VALUES (?, ?, ?, ?, ?)"
                  " ON CONFLICT (board_key, profile_key) DO UPDATE SET record = excluded.record");
    q.bind(1, board);
    q.bind_blob(2, board_key.data(), board_key.size());
    q.bind_blob(3, key.data(), key.size());
    q.bind_blob(4, stored.bytes, UserRecord::SIZE);
    q.bind(5, int64_t(now));
    q.run("cannot save a door profile");
}

std::vector<DoorProfile> SqliteUserStore::door_profiles() {
    Stmt q(*this, "SELECT board, profile_key, record, created FROM door_profiles"
                  " ORDER BY board_key, profile_key");
    std::vector<DoorProfile> profiles;
    while (q.row("cannot list the door profiles")) {
        profiles.push_back({q.text(0), q.blob(1), q.record(2), std::time_t(q.integer(3))});
    }
    return profiles;
}

SqliteUserStore::~SqliteUserStore() {
    // The last connection's close runs the checkpoint: never into a file
    // that changed under it.
    if (db_ != nullptr && changed_.empty()) {
        // If changed_ was set earlier, check_file() has stopped the checkpoints already, so the
        // file is looked at here only when no problem is known.
        changed_ = file_problem();
        if (!changed_.empty()) stop_checkpoints();
    }
    sqlite3_close(db_);
}

// Keeps SQLite from moving pages of the log into the main file, both at close and when the log has
// grown long. Nothing turns this on again, so it holds for the rest of the connection's life.
void SqliteUserStore::stop_checkpoints() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(db_, 0);
}

// Gives the reason in words, or an empty string when the file still looks like the one opened.
std::string SqliteUserStore::file_problem() {
    if (!file_) return {};
    struct stat opened {};
    struct stat now {};
    if (::fstat(file_.get(), &opened) != 0) return std::string("cannot read it: ") + std::strerror(errno);
    if (::stat(path_.c_str(), &now) != 0) {
        return std::string("the file is gone (") + std::strerror(errno) + ")";
    }
    // stat() looks the path up afresh, while file_ still refers to the file opened at the start.
    // Device and inode together identify a file, so another one renamed over the path shows here
    // even if its content is the same.
    if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
        return "the file was replaced by another";
    }
    if (opened.st_size >= SQLITE_HEADER) {
        char head[sizeof SQLITE_MAGIC] = {};
        if (::pread(file_.get(), head, sizeof head, 0) != ssize_t(sizeof head) ||
            std::memcmp(head, SQLITE_MAGIC, sizeof head) != 0) {
            return "the file no longer starts with a database header";
        }
        // A file that was short at opening has grown a header since; from now on a short one
        // counts as cut.
        had_header_ = true;
    } else if (had_header_) {
        return "the file was cut to " + std::to_string(opened.st_size) + " bytes";
    }
    return {};
}

// Run before a save's first statement. A reason once found stays in changed_, so later saves fail
// with the same words even if the path is put right again: the connection's log belongs to the
// file that was opened.
void SqliteUserStore::check_file() {
    if (changed_.empty()) changed_ = file_problem();
    if (changed_.empty()) {
        // One path from the root to a leaf of every table and index, as the
        // file and its log have them now, not as this connection's cache
        // remembers them: pages overwritten under the node fail here before
        // anything is written, whether or not this save would touch them.
        sqlite3_db_release_memory(db_);
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db_,
                                    "SELECT (SELECT count(*) FROM sqlite_schema),"
                                    " (SELECT max(record_number) FROM users),"
                                    " (SELECT max(name_key) FROM users),"
                                    " (SELECT max(key) FROM system),"
                                    " (SELECT max(id) FROM user_keys),"
                                    " (SELECT max(record_number) FROM user_codes),"
                                    " (SELECT max(hash) FROM user_recovery_codes),"
                                    " (SELECT max(seq) FROM sqlite_sequence)",
                                    -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc == SQLITE_ROW) return;
        // These two codes mean that the content is damaged. Another code, such as SQLITE_BUSY, is
        // a failure of this attempt alone: it throws without setting changed_, and the next save
        // looks again.
        if (rc != SQLITE_CORRUPT && rc != SQLITE_NOTADB) fail("cannot read the store");
        changed_ = std::string("the schema does not answer: ") + sqlite3_errstr(rc);
    }
    stop_checkpoints();
    throw StoreError(path_ + ": not the store that was opened: " + changed_);
}

// The message is built first, because the ROLLBACK would replace SQLite's last error. Autocommit
// is off just while a transaction is open, so a failure between BEGIN and COMMIT leaves none
// behind, and outside one there is nothing to roll back.
void SqliteUserStore::fail(const std::string& doing, const char* why) {
    std::string message = path_ + ": " + doing + ": " + (why != nullptr ? why
                                                                          : sqlite_failure(db_));
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw StoreError(message);
}

void SqliteUserStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The failure's code, not its text, tells a full disk.
        std::string message = sqlite_failure(db_);
        // SQLite's text for the failed statement is preferred, except where sqlite_failure()
        // recognised a full disk, which that text may hide behind a plain I/O error.
        if (message != "no space left on the device" && error != nullptr) message = error;
        sqlite3_free(error);
        // This covers a failed COMMIT as well: with SQLITE_BUSY, for one, the transaction is still
        // open afterwards, and the next BEGIN would fail on it.
        if (!sqlite3_get_autocommit(db_)) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw StoreError(path_ + ": " + message);
    }
}

// quick_check answers with the single row "ok" or with a row for each problem. The first three
// problems go into the message, and the rest are read but not shown. Unlike integrity_check, it
// does not compare the indexes with their tables.
void SqliteUserStore::check() {
    Stmt q(*this, "PRAGMA quick_check");
    std::string problems;
    int shown = 0;
    while (q.row("cannot check the store")) {
        std::string line = q.text(0);
        if (line == "ok") return;
        if (shown++ < 3) problems += (problems.empty() ? "" : "; ") + line;
    }
    throw StoreError(path_ + ": " + sqlite3_errstr(SQLITE_CORRUPT) + " (" +
                     (problems.empty() ? "no answer" : problems) + ")");
}

// The number has to stand inside the record's own bytes, but SQLite gives it out only at the
// INSERT. So the row goes in with 1024 zero bytes, the number is put into the record, and an
// UPDATE stores the real bytes. The transaction keeps the zeros from other connections.
uint32_t SqliteUserStore::insert(UserRecord record, const std::string& hash) {
    check_file();
    std::string name(record.name().view());
    std::string key = name_key(name);
    // IMMEDIATE takes the write lock before the name is looked up; otherwise another process could
    // add the same name between the SELECT and the INSERT.
    exec("BEGIN IMMEDIATE");
    {
        Stmt q(*this, "SELECT 1 FROM users WHERE name_key = ?");
        q.bind_blob(1, key.data(), key.size());
        if (q.row("cannot add a user")) {
            // A refusal is no SQLite failure and does not pass through fail(), so the transaction
            // must be ended by hand before the throw.
            exec("ROLLBACK");
            throw StoreRefused("a user named \"" + cp437_to_utf8(name) + "\" exists already");
        }
    }
    {
        Stmt q(*this, "INSERT INTO users (name, name_key, record, password_hash)"
                      " VALUES (?, ?, zeroblob(1024), ?)");
        q.bind(1, cp437_to_utf8(name));
        q.bind_blob(2, key.data(), key.size());
        q.bind(3, hash);
        q.run("cannot add a user");
    }
    // The value belongs to this connection, so inserts by other processes do not disturb it. It
    // must be read before another INSERT runs here.
    auto number = uint32_t(sqlite3_last_insert_rowid(db_));
    record.set_record_number(number);
    {
        Stmt q(*this, "UPDATE users SET record = ? WHERE record_number = ?");
        q.bind_blob(1, record.bytes, UserRecord::SIZE);
        q.bind(2, int64_t(number));
        q.run("cannot add a user");
    }
    exec("COMMIT");
    return number;
}

std::optional<UserRecord> SqliteUserStore::find(std::string_view name) {
    // Names are compared through name_key(), bound as a blob as it was stored: SQLite compares
    // blobs byte by byte, and a blob never equals a text value of the same bytes.
    std::string key = name_key(name);
    Stmt q(*this, "SELECT record FROM users WHERE name_key = ?");
    q.bind_blob(1, key.data(), key.size());
    if (!q.row("cannot read a user")) return std::nullopt;
    return q.record(0);
}

std::vector<UserRecord> SqliteUserStore::list() {
    std::vector<UserRecord> users;
    Stmt q(*this, "SELECT record FROM users ORDER BY record_number");
    while (q.row("cannot read the users")) users.push_back(q.record(0));
    return users;
}

uint32_t SqliteUserStore::count() {
    Stmt q(*this, "SELECT count(*) FROM users");
    q.one_row("cannot count the users");
    return uint32_t(q.integer(0));
}

std::optional<UserStore::StoredHash> SqliteUserStore::stored_hash(std::string_view name) {
    std::string key = name_key(name);
    Stmt q(*this, "SELECT record_number, password_hash FROM users WHERE name_key = ?");
    q.bind_blob(1, key.data(), key.size());
    if (!q.row("cannot read a user")) return std::nullopt;
    return StoredHash{uint32_t(q.integer(0)), q.text(1)};
}

// Finds the row by the record's number, not its name, which is how a user can be renamed. True
// when a row was written: false means that the record was the same and no hash was given, or that
// the number belongs to no user.
bool SqliteUserStore::write(const UserRecord& stored, const std::string* hash) {
    check_file();
    UserRecord named = stored;
    std::string name(named.name().view());
    std::string key = name_key(name);
    if (key.empty()) throw StoreRefused("a user needs a name");
    exec("BEGIN IMMEDIATE");
    {
        // A new name must not be another user's.
        Stmt q(*this, "SELECT 1 FROM users WHERE name_key = ? AND record_number <> ?");
        q.bind_blob(1, key.data(), key.size());
        // The user's own row is left out of the search, so a save whose name_key() has not changed
        // does not collide with itself.
        q.bind(2, int64_t(stored.record_number()));
        if (q.row("cannot save a user")) {
            exec("ROLLBACK");
            throw StoreRefused("a user named \"" + cp437_to_utf8(name) + "\" exists already");
        }
    }
    // sqlite3_changes() tells of the last statement alone, so the counts are added up. The same
    // record with a new hash gives 0 + 1, hence true: `record <> ?` passes over a row with
    // identical bytes, while the hash is written without such a test.
    int changes = 0;
    {
        // The name is in the record's bytes, so a new name is a change.
        Stmt q(*this, "UPDATE users SET record = ?, name = ?, name_key = ?"
                      " WHERE record_number = ? AND record <> ?");
        q.bind_blob(1, stored.bytes, UserRecord::SIZE);
        q.bind(2, cp437_to_utf8(name));
        q.bind_blob(3, key.data(), key.size());
        q.bind(4, int64_t(stored.record_number()));
        q.bind_blob(5, stored.bytes, UserRecord::SIZE);
        q.run("cannot save a user");
        changes += sqlite3_changes(db_);
    }
    if (hash != nullptr) {
        Stmt q(*this, "UPDATE users SET password_hash = ? WHERE record_number = ?");
        q.bind(1, *hash);
        q.bind(2, int64_t(stored.record_number()));
        q.run("cannot save a user");
        changes += sqlite3_changes(db_);
    }
    exec("COMMIT");
    return changes > 0;
}

// One statement is a transaction of its own, so no BEGIN is needed. A number that belongs to no
// user matches no row and is no error.
void SqliteUserStore::replace_hash(uint32_t record_number, const std::string& hash) {
    check_file();
    Stmt q(*this, "UPDATE users SET password_hash = ? WHERE record_number = ?");
    q.bind(1, hash);
    q.bind(2, int64_t(record_number));
    q.run("cannot save a password");
}

// Keys and codes go before the user, because their subqueries find the number through the users
// row. For an unknown name the subquery gives NULL, which equals nothing, so nothing is deleted
// and the result is false.
bool SqliteUserStore::remove(std::string_view name) {
    check_file();
    std::string key = name_key(name);
    exec("BEGIN IMMEDIATE");
    {
        Stmt q(*this, "DELETE FROM user_keys WHERE record_number ="
                      " (SELECT record_number FROM users WHERE name_key = ?)");
        q.bind_blob(1, key.data(), key.size());
        q.run("cannot delete a user");
    }
    for (const char* sql : {"DELETE FROM user_codes WHERE record_number ="
                            " (SELECT record_number FROM users WHERE name_key = ?)",
                            "DELETE FROM user_recovery_codes WHERE record_number ="
                            " (SELECT record_number FROM users WHERE name_key = ?)"}) {
        Stmt q(*this, sql);
        q.bind_blob(1, key.data(), key.size());
        q.run("cannot delete a user");
    }
    int changes = 0;
    {
        Stmt q(*this, "DELETE FROM users WHERE name_key = ?");
        q.bind_blob(1, key.data(), key.size());
        q.run("cannot delete a user");
        changes = sqlite3_changes(db_);
    }
    exec("COMMIT");
    return changes > 0;
}

// Zero stands for no such user; the numbers that SQLite gives out start at 1.
int64_t SqliteUserStore::record_number_of(std::string_view name) {
    std::string key = name_key(name);
    Stmt q(*this, "SELECT record_number FROM users WHERE name_key = ?");
    q.bind_blob(1, key.data(), key.size());
    return q.row("cannot read a user") ? q.integer(0) : 0;
}

void SqliteUserStore::add_key(std::string_view name, const AuthorizedKey& key) {
    check_file();
    int64_t number = record_number_of(name);
    if (number == 0) throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
    Stmt q(*this, "INSERT INTO user_keys (record_number, type, key, comment, added)"
                  " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    q.bind(1, number);
    q.bind(2, key.type);
    q.bind(3, key.base64);
    q.bind(4, key.comment);
    q.bind(5, int64_t(key.added));
    q.run("cannot add a key");
    // ON CONFLICT DO NOTHING makes a key that is there already a success with no row changed, so
    // this count is what tells a duplicate from a key added.
    if (sqlite3_changes(db_) == 0) {
        throw StoreRefused("\"" + cp437_to_utf8(name) + "\" has that key already");
    }
}

std::vector<AuthorizedKey> SqliteUserStore::keys(std::string_view name) {
    std::vector<AuthorizedKey> keys;
    int64_t number = record_number_of(name);
    if (number == 0) return keys;
    // The order by id is shared with remove_key(), whose positions count along this list. Change
    // one and the other removes the wrong key.
    Stmt q(*this, "SELECT type, key, comment, added FROM user_keys WHERE record_number = ?"
                  " ORDER BY id");
    q.bind(1, number);
    while (q.row("cannot read the keys")) {
        keys.push_back({q.text(0), q.text(1), q.text(2), std::time_t(q.integer(3))});
    }
    return keys;
}

// `position` counts from 1: 3 becomes OFFSET 2, the third key by id. 0 is turned away first, as
// the subtraction would wrap around. A position past the last key finds no id, so nothing is
// deleted and the result is false.
bool SqliteUserStore::remove_key(std::string_view name, size_t position) {
    check_file();
    int64_t number = record_number_of(name);
    if (number == 0 || position == 0) return false;
    Stmt q(*this, "DELETE FROM user_keys WHERE id = (SELECT id FROM user_keys"
                  " WHERE record_number = ? ORDER BY id LIMIT 1 OFFSET ?)");
    q.bind(1, number);
    q.bind(2, int64_t(position - 1));
    q.run("cannot remove a key");
    return sqlite3_changes(db_) > 0;
}

void SqliteUserStore::add_ban(const Ban& ban) {
    check_file();
    exec("BEGIN IMMEDIATE");
    try {
        // Bans that are over are cleared out whenever one is added; `ends` = 0 marks a ban without
        // end and is kept. With `added` at 1000, a ban ending at 1000 goes and one ending at 1001
        // stays.
        Stmt gone(*this, "DELETE FROM bans WHERE ends <> 0 AND ends <= ?");
        gone.bind(1, int64_t(ban.added));
        gone.run("cannot add the ban");
        Stmt q(*this, "INSERT OR REPLACE INTO bans (address_range, ends, reason, added)"
                      " VALUES (?, ?, ?, ?)");
        q.bind(1, ban.range);
        q.bind(2, int64_t(ban.until));
        q.bind(3, ban.reason);
        q.bind(4, int64_t(ban.added));
        q.run("cannot add the ban");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
    exec("COMMIT");
}

std::vector<Ban> SqliteUserStore::bans(std::time_t now) {
    std::vector<Ban> found;
    // Ended bans stay in the table until the next add_ban(), so they are filtered out here as
    // well. The two conditions are exact opposites: at the second `ends` itself a ban is over in
    // both.
    Stmt q(*this, "SELECT address_range, ends, reason, added FROM bans"
                  " WHERE ends = 0 OR ends > ? ORDER BY address_range");
    q.bind(1, int64_t(now));
    while (q.row("cannot read the bans")) {
        found.push_back({q.text(0), std::time_t(q.integer(1)), q.text(2),
                         std::time_t(q.integer(3))});
    }
    return found;
}

bool SqliteUserStore::remove_ban(std::string_view range) {
    check_file();
    Stmt q(*this, "DELETE FROM bans WHERE address_range = ?");
    q.bind(1, range);
    q.run("cannot remove the ban");
    return sqlite3_changes(db_) > 0;
}

// Nothing means that the user is unknown or has no enrolment. An enrolment whose recovery codes
// are used up is still one, with an empty list.
std::optional<CodeEnrolment> SqliteUserStore::codes(std::string_view name) {
    int64_t number = record_number_of(name);
    if (number == 0) return std::nullopt;
    CodeEnrolment codes;
    {
        Stmt q(*this, "SELECT secret, last_step FROM user_codes WHERE record_number = ?");
        q.bind(1, number);
        if (!q.row("cannot read the codes")) return std::nullopt;
        codes.sealed_secret = q.blob(0);
        codes.last_step = q.integer(1);
    }
    Stmt q(*this, "SELECT hash FROM user_recovery_codes WHERE record_number = ? ORDER BY hash");
    q.bind(1, number);
    while (q.row("cannot read the codes")) codes.recovery_hashes.push_back(q.text(0));
    return codes;
}

// Must run inside the caller's transaction and for a user with no row in user_codes: the first
// INSERT makes no allowance for a conflict. set_codes() deletes the old rows beforehand, and
// take_copy() has just added the user.
void SqliteUserStore::insert_codes(int64_t number, const CodeEnrolment& codes) {
    const char* doing = "cannot save the codes";
    {
        Stmt q(*this, "INSERT INTO user_codes (record_number, secret, last_step) VALUES (?, ?, ?)");
        q.bind(1, number);
        q.bind_blob(2, codes.sealed_secret.data(), codes.sealed_secret.size());
        q.bind(3, codes.last_step);
        q.run(doing);
    }
    for (const std::string& hash : codes.recovery_hashes) {
        // A hash listed twice is stored once and is no error.
        Stmt q(*this, "INSERT INTO user_recovery_codes (record_number, hash) VALUES (?, ?)"
                      " ON CONFLICT DO NOTHING");
        q.bind(1, number);
        q.bind(2, hash);
        q.run(doing);
    }
}

void SqliteUserStore::set_codes(std::string_view name, const CodeEnrolment& codes) {
    check_file();
    exec("BEGIN IMMEDIATE");
    // Looked up after BEGIN IMMEDIATE, so that no other process can delete the user before the
    // codes are written.
    int64_t number = record_number_of(name);
    if (number == 0) {
        exec("ROLLBACK");
        throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
    }
    // The old secret, step and recovery hashes go in the same transaction that adds the new ones,
    // so a failure in between leaves the old enrolment as it was.
    for (const char* sql : {"DELETE FROM user_codes WHERE record_number = ?",
                            "DELETE FROM user_recovery_codes WHERE record_number = ?"}) {
        Stmt q(*this, sql);
        q.bind(1, number);
        q.run("cannot save the codes");
    }
    insert_codes(number, codes);
    exec("COMMIT");
}

bool SqliteUserStore::take_code_step(std::string_view name, int64_t step) {
    check_file();
    int64_t number = record_number_of(name);
    if (number == 0) return false;
    // Test and write are one statement, so of two logins with the same code just one gets true.
    // With last_step at 100, step 101 is taken; a second 101, or a late 99, matches no row and
    // gives false.
    Stmt q(*this, "UPDATE user_codes SET last_step = ? WHERE record_number = ? AND last_step < ?");
    q.bind(1, step);
    q.bind(2, number);
    q.bind(3, step);
    q.run("cannot take a code");
    return sqlite3_changes(db_) > 0;
}

bool SqliteUserStore::take_recovery_code(std::string_view name, const std::string& hash) {
    check_file();
    int64_t number = record_number_of(name);
    if (number == 0) return false;
    // The deletion is itself the test: a hash can be deleted once, so a recovery code works once
    // even when two logins offer it together.
    Stmt q(*this, "DELETE FROM user_recovery_codes WHERE record_number = ? AND hash = ?");
    q.bind(1, number);
    q.bind(2, hash);
    q.run("cannot take a recovery code");
    return sqlite3_changes(db_) > 0;
}

bool SqliteUserStore::remove_codes(std::string_view name) {
    check_file();
    int64_t number = record_number_of(name);
    if (number == 0) return false;
    exec("BEGIN IMMEDIATE");
    int changes = 0;
    for (const char* sql : {"DELETE FROM user_codes WHERE record_number = ?",
                            "DELETE FROM user_recovery_codes WHERE record_number = ?"}) {
        Stmt q(*this, sql);
        q.bind(1, number);
        q.run("cannot switch the codes off");
        // Keeps the first count that is not zero, so the result is true if either table held
        // something for the user.
        if (changes == 0) changes = sqlite3_changes(db_);
    }
    exec("COMMIT");
    return changes > 0;
}

TerminalChoice SqliteUserStore::terminal_choice(std::string_view name) {
    std::string key = name_key(name);
    Stmt q(*this, "SELECT charset_choice, fixed_window FROM users WHERE name_key = ?");
    q.bind_blob(1, key.data(), key.size());
    TerminalChoice choice;
    if (!q.row("cannot read a user")) return choice;
    int64_t charset = q.integer(0);
    // A stored number outside the range leaves the default in place and is not cast to a value the
    // enum lacks. The test relies on Utf8 being the last enumerator.
    if (charset >= 0 && charset <= int64_t(CharsetChoice::Utf8)) {
        choice.charset = CharsetChoice(charset);
    }
    choice.fixed_window = q.integer(1) != 0;
    return choice;
}

void SqliteUserStore::set_terminal_choice(std::string_view name, const TerminalChoice& choice) {
    check_file();
    std::string key = name_key(name);
    Stmt q(*this, "UPDATE users SET charset_choice = ?, fixed_window = ? WHERE name_key = ?");
    q.bind(1, int64_t(choice.charset));
    q.bind(2, int64_t(choice.fixed_window ? 1 : 0));
    q.bind_blob(3, key.data(), key.size());
    q.run("cannot save a user");
    // SQLite counts a matched row as changed even when the new values equal the old, so zero means
    // that the name is unknown.
    if (sqlite3_changes(db_) == 0) {
        throw StoreRefused("no user named \"" + cp437_to_utf8(name) + "\"");
    }
}

namespace {

// A best effort: a path that cannot be opened or flushed is passed over without a word. `flags`
// lets the same function flush a directory, whose entries need a flush apart from the file's
// content.
void sync_path(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

std::string SqliteUserStore::library_version() { return sqlite3_libversion(); }

void SqliteUserStore::backup(const std::string& path) {
    struct stat st {};
    // lstat() does not follow links, so a symbolic link that leads nowhere counts as something at
    // the path too.
    if (::lstat(path.c_str(), &st) == 0) throw StoreError(path + " exists already");
    // Written beside the target and renamed into place, so that a copy cut
    // short is never taken for a backup.
    std::string part = path + ".part" + std::to_string(::getpid());
    ::unlink(part.c_str());
    sqlite3* copy = nullptr;
    // Asks `copy` for its last error before closing it, then removes the part file, so a failed
    // backup leaves nothing at either name.
    auto give_up = [&](const std::string& what) {
        std::string message = path + ": " + what;
        if (copy != nullptr) message += ": " + sqlite_failure(copy);
        sqlite3_close(copy);
        ::unlink(part.c_str());
        throw StoreError(message);
    };
    if (sqlite3_open_v2(part.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        give_up("cannot create the copy");
    }
    ::chmod(part.c_str(), 0600);  // the hashes are in it
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
    if (backup == nullptr) give_up("cannot start the backup");
    // All pages in one step: one read transaction, one consistent state.
    // Writers go on meanwhile (WAL); a lock held for a moment is waited for.
    int rc;
    int waits = 0;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Up to 1000 pauses of 10 ms, so about ten seconds of sleep. After that `rc` still holds
        // the busy code, and the test below reports the backup as unfinished.
        if (++waits > 1000) break;
        ::usleep(10'000);
    }
    // Must come before the copy is used or closed: it ends the read on the source and frees the
    // destination's handle for other statements.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) give_up("the backup did not finish");
    // The copy says WAL like the original; as a file on its own it should
    // need no log beside it.
    if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        give_up("cannot make the copy one file");
    }
    if (sqlite3_close(copy) != SQLITE_OK) give_up("cannot close the copy");
    copy = nullptr;
    // The content is flushed before the final name exists, so a crash cannot leave that name on
    // pages that did not reach the disk.
    sync_path(part, O_RDONLY);
    // A link, not a rename: a file that appeared at the path meanwhile is
    // not overwritten either.
    int linked = ::link(part.c_str(), path.c_str());
    // Taken before the unlink can change errno; it has a meaning only when the link failed.
    std::string error = std::strerror(errno);
    ::unlink(part.c_str());
    if (linked != 0) throw StoreError(path + ": " + error);
    size_t slash = path.rfind('/');
    // The new name is an entry in the directory and needs its own flush: "a/b.db" flushes "a",
    // "/b.db" flushes "/", and "b.db" flushes ".".
    sync_path(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
              O_RDONLY | O_DIRECTORY);
}

std::optional<std::string> SqliteUserStore::system_value(std::string_view key) {
    Stmt q(*this, "SELECT value FROM system WHERE key = ?");
    q.bind(1, key);
    if (!q.row("cannot read the system's values")) return std::nullopt;
    return q.blob(0);
}

void SqliteUserStore::set_system_value(std::string_view key, std::string_view value) {
    check_file();
    // The value is bound as a blob and read back with blob(), so it may hold NUL bytes, which
    // text() would cut at the first one.
    Stmt q(*this, "INSERT INTO system (key, value) VALUES (?, ?)"
                  " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, key);
    q.bind_blob(2, value.data(), value.size());
    q.run("cannot save the system's values");
}

uint32_t SqliteUserStore::next_record_number() {
    // AUTOINCREMENT keeps the highest number ever given in sqlite_sequence,
    // which exists once the first row was added.
    Stmt q(*this, "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'users'),"
                  " (SELECT max(record_number) FROM users), 0)");
    q.one_row("cannot read the next record number");
    // With users 1 to 5 given and 5 deleted, the sequence still says 5 and the answer is 6; the
    // highest row alone would say 4 and give out 5 again. A new store gives 0 + 1 = 1.
    return uint32_t(q.integer(0) + 1);
}

SystemValues SqliteUserStore::system_values() {
    SystemValues values;
    Stmt q(*this, "SELECT key, value FROM system ORDER BY key");
    while (q.row("cannot read the system's values")) values.emplace_back(q.text(0), q.blob(1));
    return values;
}

// Fills an empty store with another's content in one transaction, so a copy that fails midway
// leaves no users behind. It does not go through insert(), which would give out new numbers: here
// users keep theirs, and their keys and codes are stored under the same ones.
void SqliteUserStore::take_copy(const std::vector<StoredUser>& users, uint32_t next_number,
                                const SystemValues& values, const CopyProgress& progress) {
    const char* doing = "cannot take the copy";
    exec("BEGIN IMMEDIATE");
    {
        // Counted under the write lock, so no other process can add a user between this test and
        // the first INSERT.
        Stmt q(*this, "SELECT count(*) FROM users");
        q.one_row(doing);
        if (q.integer(0) != 0) {
            exec("ROLLBACK");
            throw StoreRefused(path_ + " holds users already; refusing to overwrite them");
        }
    }
    for (size_t i = 0; i < users.size(); ++i) {
        UserRecord record = users[i].record;
        std::string name(record.name().view());
        std::string key = name_key(name);
        Stmt q(*this, "INSERT INTO users (record_number, name, name_key, record, password_hash)"
                      " VALUES (?, ?, ?, ?, ?)");
        q.bind(1, int64_t(record.record_number()));
        q.bind(2, cp437_to_utf8(name));
        q.bind_blob(3, key.data(), key.size());
        // The password is taken out of the record's bytes; what a login needs is the hash, stored
        // in its own column.
        UserRecord bare = without_password(record);
        q.bind_blob(4, bare.bytes, UserRecord::SIZE);
        q.bind(5, users[i].hash);
        q.run(doing);
        for (const AuthorizedKey& user_key : users[i].keys) {
            Stmt k(*this, "INSERT INTO user_keys (record_number, type, key, comment, added)"
                          " VALUES (?, ?, ?, ?, ?)");
            k.bind(1, int64_t(record.record_number()));
            k.bind(2, user_key.type);
            k.bind(3, user_key.base64);
            k.bind(4, user_key.comment);
            k.bind(5, int64_t(user_key.added));
            k.run(doing);
        }
        if (users[i].codes) insert_codes(int64_t(record.record_number()), *users[i].codes);
        {
            Stmt t(*this, "UPDATE users SET charset_choice = ?, fixed_window = ?"
                          " WHERE record_number = ?");
            t.bind(1, int64_t(users[i].terminal.charset));
            t.bind(2, int64_t(users[i].terminal.fixed_window ? 1 : 0));
            t.bind(3, int64_t(record.record_number()));
            t.run(doing);
        }
        // Reported before the COMMIT, so the last call, with both numbers equal, does not yet mean
        // that the copy is kept.
        if (progress) progress(i + 1, users.size());
    }
    // The INSERTs above have already moved the sequence to the highest number copied, which may be
    // lower than the source's if its last users were deleted. So the row is replaced: next_number
    // 8 stores 7, and the next user gets 8. For 1 no row is needed, since AUTOINCREMENT starts
    // there.
    Stmt(*this, "DELETE FROM sqlite_sequence WHERE name = 'users'").run(doing);
    if (next_number > 1) {
        Stmt q(*this, "INSERT INTO sqlite_sequence (name, seq) VALUES ('users', ?)");
        q.bind(1, int64_t(next_number) - 1);
        q.run(doing);
    }
    // set_system_value() opens no transaction of its own, so these writes are part of this one.
    for (const auto& [key, value] : values) set_system_value(key, value);
    exec("COMMIT");
}
