/*
 * Runs SQL over one libpq session and turns failures into exceptions. The constructor checks the
 * URI and the password file, installs the fork handlers and connects. After that each statement
 * first calls own(), which reconnects in a forked child, then refuses if the session is known to
 * be lost, and at last hands the libpq result to a PgResult that frees it. Both fail() and alive()
 * can mark a session lost, and the mark stays for that process. The set of open sessions is shared
 * with the fork handlers under a mutex, so connecting and finishing must keep it in step.
 */
#include "system/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr std::string_view SCHEMES[] = {"postgresql://", "postgres://"};

// libpq's messages as one line: they end in a newline, and some have
// several lines, indented.
std::string trimmed(const char* message) {
    std::string text;
    for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
        bool blank = *p == '\n' || *p == '\t' || *p == ' ';
        if (!blank) {
            text += *p;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // fail() compares with this exact text to learn that a message was empty, so the two must
    // change together.
    return text.empty() ? std::string("no reason given") : text;
}

// Keywords of a connection string that carry a secret.
bool secret_keyword(std::string_view keyword) {
    return keyword == "password" || keyword == "sslpassword";
}

void ignore_notice(void*, const char*) {}

uint64_t big_endian(const char* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value = (value << 8) | uint8_t(data[i]);
    return value;
}

}  // namespace

bool is_postgres_url(std::string_view url) {
    for (std::string_view scheme : SCHEMES) {
        if (url.substr(0, scheme.size()) == scheme) return true;
    }
    return false;
}

std::string postgres_url_problem(std::string_view url) {
    if (url.empty()) return {};
    if (!is_postgres_url(url)) return "must be empty or a postgresql:// URI";
    char* error = nullptr;
    std::string text(url);
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (options == nullptr) {
        std::string why = error != nullptr ? trimmed(error) : std::string("out of memory");
        PQfreemem(error);
        return "is not a URI libpq reads: " + why;
    }
    std::string problem;
    // PQconninfoParse fills in only what the URI itself says, not the environment or defaults, so
    // a password found here was written in the URI, before the @ or as a query parameter.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (secret_keyword(o->keyword) && o->val != nullptr && *o->val != '\0') {
            problem = "holds a password; put it into [store] password_file or PGPASSFILE";
        }
    }
    PQconninfoFree(options);
    return problem;
}

std::string postgres_url_for_log(std::string_view url) {
    size_t start = url.find("://");
    if (start == std::string_view::npos) return std::string(url);
    start += 3;
    size_t end = url.find_first_of("/?", start);
    std::string_view authority =
        url.substr(start, end == std::string_view::npos ? url.npos : end - start);
    size_t at = authority.rfind('@');
    std::string out(url.substr(0, start));
    out += at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (end == std::string_view::npos) return out;
    std::string_view rest = url.substr(end);
    size_t question = rest.find('?');
    out += rest.substr(0, question);
    if (question == std::string_view::npos) return out;
    std::string kept;
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::string_view key = pair.substr(0, pair.find('='));
        if (key != "user" && !secret_keyword(key)) {
            kept += kept.empty() ? "?" : "&";
            kept += pair;
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return out + kept;
}

std::string pg_library_version() {
    int version = PQlibVersion();  // 150018 for 15.18
    return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
}

// ---------------------------------------------------------------- results

PgResult::~PgResult() { PQclear(result_); }

int PgResult::rows() const { return PQntuples(result_); }

int64_t PgResult::changed() const {
    const char* tuples = PQcmdTuples(result_);
    return tuples != nullptr && *tuples != '\0' ? std::atoll(tuples) : 0;
}

bool PgResult::is_null(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
}

// The view points into the libpq result and is good only while that lives, so copy what must
// outlast it. An SQL null gives an empty view, as an empty value does; is_null tells them apart.
std::string_view PgResult::bytes(int row, int column) const {
    return {PQgetvalue(result_, row, column), size_t(PQgetlength(result_, row, column))};
}

// Needs the binary form that exec() asks for, where the width tells the type. The narrowing casts
// bring back the sign: a smallint FF FE is gathered as 65534 and becomes -2. A null has no bytes
// and gives 0.
int64_t PgResult::number(int row, int column) const {
    std::string_view data = bytes(row, column);
    uint64_t raw = big_endian(data.data(), data.size());
    switch (data.size()) {
        case 1: return int64_t(raw);
        case 2: return int16_t(raw);
        case 4: return int32_t(raw);
        case 8: return int64_t(raw);
        default: return 0;
    }
}

// ------------------------------------------------------------- connection

namespace {

// Every session of this process, for the fork handler.
std::mutex sessions_mutex;
std::set<pg_conn*>& sessions() {
    static std::set<pg_conn*> all;
    return all;
}

// In a forked child the parent's sessions are closed (the socket only: a
// goodbye to the server would end the parent's session).  The child's
// objects find their owner changed and connect anew when used.
void before_fork() { sessions_mutex.lock(); }
// The mutex is held across the fork so that the child copies a set nobody is changing; each side
// then unlocks its own copy.
void after_fork_parent() { sessions_mutex.unlock(); }
void after_fork_child() {
    for (pg_conn* conn : sessions()) {
        int fd = PQsocket(conn);
        if (fd >= 0) ::close(fd);
    }
    // Emptied, or a later fork from this child would close the same descriptor numbers again,
    // which may by then belong to something else.
    sessions().clear();
    sessions_mutex.unlock();
}

void watch_forks() {
    static std::once_flag once;
    // Handlers add up: registered twice, before_fork would lock the mutex a second time in the
    // same thread and could hang.
    std::call_once(once, [] { ::pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
}

}  // namespace

PgConnection::PgConnection(const std::string& url, const std::string& password_file)
    : url_(url),
      password_file_(password_file),
      where_("PostgreSQL " + postgres_url_for_log(url)) {
    if (std::string problem = postgres_url_problem(url); !problem.empty()) {
        throw StoreError("[store] url " + problem);
    }
    if (!password_file.empty()) {
        struct stat st {};
        if (::stat(password_file.c_str(), &st) != 0) {
            throw StoreError(where_ + ": password file " + password_file + ": " +
                             std::strerror(errno));
        }
        // libpq would pass over such a file with no more than a warning.
        if ((st.st_mode & 077) != 0) {
            throw StoreError(where_ + ": password file " + password_file +
                             " may be read by others; chmod 600 it");
        }
    }
    watch_forks();
    connect();
}

void PgConnection::connect() {
    // Set before any statement is sent: the exec_script below calls own(), which would come back
    // here without end if the owner were still another process.
    owner_ = ::getpid();
    // Defaults first: whatever the URI says overrides them.  What follows
    // it is ours to decide.
    std::vector<const char*> keys = {"connect_timeout", "keepalives", "keepalives_idle",
                                     "keepalives_interval", "keepalives_count",
                                     "application_name", "dbname", "client_encoding"};
    std::vector<const char*> values = {"10", "1", "30", "10", "3", "pelorand", url_.c_str(),
                                       "UTF8"};
    if (!password_file_.empty()) {
        keys.push_back("passfile");
        values.push_back(password_file_.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The 1 lets libpq expand the URI passed as dbname; with 0 it would be taken for a plain
    // database name.
    pg_conn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (conn == nullptr) throw StoreError(where_ + ": out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string why = trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        throw StoreError(where_ + ": cannot connect: " + why);
    }
    PQsetNoticeProcessor(conn, ignore_notice, nullptr);
    {
        std::lock_guard<std::mutex> lock(sessions_mutex);
        sessions().insert(conn);
    }
    conn_ = conn;
    // When the constructor throws, the destructor does not run, so the session is finished here.
    // It leaves the set first, or a fork in between could reach a freed connection.
    try {
        exec_script("SET synchronous_commit TO on", "setting up the session");
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(sessions_mutex);
            sessions().erase(conn_);
        }
        PQfinish(conn_);
        conn_ = nullptr;
        throw;
    }
}

void PgConnection::own() {
    if (::getpid() == owner_) return;
    // Inherited: its socket was closed at the fork, and it is not ours to
    // finish.  The parent's state of the session means nothing here.
    static std::vector<pg_conn*> inherited;  // kept, never used again
    inherited.push_back(conn_);
    conn_ = nullptr;
    lost_ = false;
    lost_message_.clear();
    connect();
}

PgConnection::~PgConnection() {
    // In a child that ran no statement, conn_ is still the parent's session and its descriptor is
    // already closed here, so it is left alone.
    if (conn_ == nullptr || ::getpid() != owner_) return;
    {
        std::lock_guard<std::mutex> lock(sessions_mutex);
        sessions().erase(conn_);
    }
    PQfinish(conn_);
}

// Takes over the result, which may be null, and frees it, so its texts are copied first. A failed
// statement leaves the session usable; a bad connection status marks it lost, with 08006, the
// SQLSTATE for a connection failure, when the server sent none.
void PgConnection::fail(const char* doing, pg_result* result) {
    std::string why = trimmed(result != nullptr ? PQresultErrorMessage(result)
                                                : PQerrorMessage(conn_));
    if (why == "no reason given") why = trimmed(PQerrorMessage(conn_));
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlstate = state != nullptr ? state : "";
    PQclear(result);
    if (PQstatus(conn_) != CONNECTION_OK) {
        lost_ = true;
        lost_message_ = where_ + ": the connection was lost: " + why;
        throw PgError(lost_message_, sqlstate.empty() ? "08006" : sqlstate);
    }
    throw PgError(where_ + ": " + doing + ": " + why, sqlstate);
}

PgResult PgConnection::exec(const char* sql, std::initializer_list<PgParam> params,
                            const char* doing) {
    own();
    if (lost_) throw PgError(lost_message_, "08006");
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const PgParam& p : params) {
        values.push_back(p.value.data());
        lengths.push_back(int(p.value.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    // Text parameters go as C strings: each view must end where its
    // string does, so they are copied when they are not whole strings.
    std::vector<std::string> copies;
    // Room for all of them up front: a growing vector would move the strings and could leave
    // pointers already in values dangling.
    copies.reserve(values.size());
    size_t i = 0;
    for (const PgParam& p : params) {
        if (!p.binary) {
            copies.emplace_back(p.value);
            values[i] = copies.back().c_str();
        }
        ++i;
    }
    // The null leaves parameter types to the server, which is why statements cast, as in
    // $2::bigint. The final 1 asks for binary rows, which number() depends on.
    pg_result* result = PQexecParams(conn_, sql, int(values.size()), nullptr, values.data(),
                                     lengths.data(), formats.data(), 1);
    ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(doing, result);
    return PgResult(result);
}

// Goes through PQexec, whose rows come back as text: number() would read the digit 7 as 55, so it
// is not for these results. Unless the script has its own BEGIN or COMMIT, its statements run as
// one transaction, and a failing one undoes those before it.
PgResult PgConnection::exec_script(const char* sql, const char* doing) {
    own();
    if (lost_) throw PgError(lost_message_, "08006");
    pg_result* result = PQexec(conn_, sql);
    ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(doing, result);
    return PgResult(result);
}

bool PgConnection::alive() {
    if (::getpid() != owner_) return false;  // the parent's, not this process's
    if (lost_ || conn_ == nullptr) return false;
    if (PQstatus(conn_) == CONNECTION_OK) {
        // The zero timeout makes poll return at once. Reading a closed or failed socket turns the
        // status bad for the next test; PQstatus by itself does not look at the socket.
        pollfd fd{PQsocket(conn_), POLLIN, 0};
        if (fd.fd >= 0 && ::poll(&fd, 1, 0) > 0) PQconsumeInput(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        lost_ = true;
        lost_message_ = where_ + ": the connection was lost: " + trimmed(PQerrorMessage(conn_));
        return false;
    }
    return true;
}

int PgConnection::socket() const {
    if (::getpid() != owner_ || lost_ || conn_ == nullptr) return -1;
    return PQsocket(conn_);
}

int PgConnection::backend_pid() const { return conn_ != nullptr ? PQbackendPID(conn_) : 0; }

// ------------------------------------------------------------ transaction

PgTransaction::PgTransaction(PgConnection& connection, const char* doing, const char* begin)
    : connection_(connection), doing_(doing) {
    connection_.exec(begin, {}, doing_);
}

PgTransaction::~PgTransaction() {
    if (!open_) return;
    try {
        connection_.exec("ROLLBACK", {}, doing_);
    } catch (const StoreError&) {
        // A lost connection has rolled back by itself.
    }
}

void PgTransaction::commit() {
    // Cleared first: even when COMMIT fails the transaction is over, so the destructor must not
    // send a ROLLBACK after it.
    open_ = false;
    connection_.exec("COMMIT", {}, doing_);
}
