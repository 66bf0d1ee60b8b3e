// A PostgreSQL server of a test's own: Debian's server binaries, a cluster
// made by initdb in a temporary directory, listening on a Unix socket in
// that directory only (no TCP port, so parallel tests never clash), with
// password authentication and a password file for the clients.
//
// The server never runs as root (it refuses to): a test running as root,
// as CI does, runs it as the unprivileged user the package made
// ("postgres"), which owns the directory.  The server goes when its
// owner does: stopped and removed by the destructor, and killed by the
// kernel should the test process die first.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class PgServer {
public:
    // The server of this test process, started at the first call and
    // stopped at its end; null, with the reason in *why_not, where
    // PostgreSQL is not installed or does not start.
    static PgServer* shared(std::string* why_not);
    // A server of the caller's own, for a test that stops and starts it.
    static std::unique_ptr<PgServer> start_new(std::string* why_not);

    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // A new empty database, created on the first call for the name.
    void create_database(const std::string& name);
    // The URI of a database (socket, user, database; no password).
    std::string url(const std::string& database) const;
    // The clients' password file, mode 600.
    const std::string& password_file() const { return password_file_; }
    // Runs SQL as the cluster's superuser; throws std::runtime_error.
    void sql(const std::string& database, const std::string& statements) const;

    // A fast shutdown (every session ended), waited for; start() brings
    // the same cluster back.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }
    // The server's main process; 0 while stopped.
    pid_t pid() const { return pid_; }

    const std::string& dir() const { return dir_; }

private:
    PgServer() = default;
    // Empty when it worked, else why not.
    std::string init();
    std::string launch();

    std::string bin_;            // the server's programs
    std::string dir_;            // the cluster, the socket, the log
    std::string password_file_;
    uid_t uid_ = 0;              // the server's user
    gid_t gid_ = 0;
    pid_t pid_ = 0;
    pid_t owner_ = 0;            // the test process that started it
};

// The database name a test directory gets, the same in every process.
std::string pg_database_for(const std::string& test_dir);
