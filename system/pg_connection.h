// One connection to a PostgreSQL server, for the store, the node registry
// and the failure count of one process.
//
// A session belongs to the process that opened it.  A child forked with
// one never shares it: the child's copy of the socket is closed at the fork
// (so that the parent's session, and the locks it holds, end when the
// parent does), and the child's first statement opens a session of its own.
// A session that is lost stays lost in its process: the node's claim was
// held by it, so every later call fails with StoreError and the call ends;
// the next caller's node opens a new one.
//
// Every change is committed with synchronous_commit on: a commit that
// returned is on the server's disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "system/user_store.h"

struct pg_conn;
struct pg_result;

// Where a store lives: empty for SQLite in the system directory, else a
// postgresql:// URI.
bool is_postgres_url(std::string_view url);

// Why [store] url cannot be used (not a postgresql:// URI, not one libpq
// reads, a password inside); empty when it can.
std::string postgres_url_problem(std::string_view url);

// The URI as the log and messages may show it: no user, no password.
std::string postgres_url_for_log(std::string_view url);

// The libpq library's version as loaded, for --version.
std::string pg_library_version();

// A failed statement: StoreError with the server's SQLSTATE, so that a
// caller can tell a taken name ("23505") from a failing server.
class PgError : public StoreError {
public:
    PgError(const std::string& message, std::string sqlstate)
        : StoreError(message), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const { return sqlstate_; }
    bool unique_violation() const { return sqlstate_ == "23505"; }

private:
    std::string sqlstate_;
};

// A statement's parameter: text, or bytes sent as they are (bytea).
struct PgParam {
    std::string_view value;
    bool binary = false;

    PgParam(std::string_view text) : value(text) {}  // NOLINT: a parameter is its text
    PgParam(const std::string& text) : value(text) {}  // NOLINT
    PgParam(const char* text) : value(text) {}  // NOLINT
    static PgParam bytes(std::string_view data) {
        PgParam p(data);
        p.binary = true;
        return p;
    }
    static PgParam bytes(const void* data, size_t size) {
        return bytes(std::string_view(static_cast<const char*>(data), size));
    }
};

// A statement's rows, in binary form: a bytea or text column is its bytes,
// an integer column its value.
class PgResult {
public:
    explicit PgResult(pg_result* result) : result_(result) {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    PgResult& operator=(PgResult&&) = delete;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    int rows() const;
    // Rows a statement without rows changed (UPDATE, DELETE, INSERT).
    int64_t changed() const;
    bool is_null(int row, int column) const;
    std::string_view bytes(int row, int column) const;
    // An integer column (smallint, integer, bigint) or a boolean.
    int64_t number(int row, int column) const;

private:
    pg_result* result_;
};

class PgConnection {
public:
    // Connects to `url` (a postgresql:// URI without password); the
    // password comes from `password_file` when given, else from libpq's
    // own PGPASSFILE or ~/.pgpass.  Throws StoreError naming the URI
    // without credentials.
    PgConnection(const std::string& url, const std::string& password_file);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // One statement with parameters ($1, $2, ...); `doing` names it in
    // the error.  Throws PgError, also for every call after the
    // connection was lost.
    PgResult exec(const char* sql, std::initializer_list<PgParam> params = {},
                  const char* doing = "query");
    // Several statements without parameters, in one round trip; the last
    // one's rows.
    PgResult exec_script(const char* sql, const char* doing);

    // True while the connection stands.  Never waits: reads what the
    // server sent meanwhile, which is how a server that went away or
    // ended this session is noticed between statements.
    bool alive();

    // The connection's socket while alive() may still say true of it (the
    // session is this process's and not known to be lost): readable
    // between statements only when the server sent something unasked or
    // the connection failed, which alive() then reads.  -1 otherwise.
    int socket() const;

    // The server's process for this connection, which holds its locks.
    int backend_pid() const;

    const std::string& where() const { return where_; }

    // Set once the schema was found current on this connection.
    bool schema_checked = false;

private:
    void connect();
    // The session of this process: a new one in a forked child.
    void own();
    [[noreturn]] void fail(const char* doing, pg_result* result);

    std::string url_;
    std::string password_file_;
    pg_conn* conn_ = nullptr;
    std::string where_;  // "PostgreSQL postgresql://host/db"
    pid_t owner_ = 0;
    bool lost_ = false;
    std::string lost_message_;
};

// A transaction for a scope: rolled back unless committed.  `begin` may
// ask for more than the default isolation.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& connection, const char* doing,
                           const char* begin = "BEGIN");
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    void commit();

private:
    PgConnection& connection_;
    const char* doing_;
    bool open_ = true;
};
