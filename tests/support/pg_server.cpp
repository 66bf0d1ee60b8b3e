/*
 * Runs a private PostgreSQL server for the tests in a temporary directory, reached through a Unix
 * socket there. The first call of shared() sets it up: init() makes the directory, the password
 * files and the data, then launch() starts the server and polls until it answers. After that
 * stop() and start() can cycle it over the same data, and each SQL helper opens a connection of
 * its own. Setup reports problems as strings, empty for success, while later failures are thrown.
 * pid_ says whether there is a server to end, and owner_ which process may end it.
 */
#include "tests/support/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The newest server of Debian's postgresql package.
std::string find_server_bin() {
    // Versions are compared as numbers, so 15 beats 9, and a name that does not start with a digit
    // counts as 0 and is never chosen. With the error code a missing directory gives an empty loop
    // and an empty result.
    std::string best;
    int best_version = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = entry.path().string() + "/bin";
        int version = std::atoi(entry.path().filename().c_str());
        if (version > best_version && ::access((bin + "/initdb").c_str(), X_OK) == 0 &&
            ::access((bin + "/postgres").c_str(), X_OK) == 0) {
            best = bin;
            best_version = version;
        }
    }
    return best;
}

// Twelve bytes become 24 hex digits, 0xA7 giving "a7", so the password holds no colon or backslash
// that would need escaping in the password file.
std::string random_password() {
    unsigned char bytes[12] = {};
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes),
                                                         sizeof bytes);
    std::string out;
    for (unsigned char b : bytes) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

std::string tail_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Runs a program of the server's as its user, output to the log; with
// `wait` until it ends, and its exit status, else its pid.
pid_t spawn(const std::vector<std::string>& args, uid_t uid, gid_t gid, const std::string& log,
            bool wait, int* status = nullptr) {
    // Built before the fork, so the child allocates nothing before execv. The pointers lead into
    // args, which outlives the call.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) {
        if (pid > 0 && wait) {
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            if (status != nullptr) *status = st;
        }
        return pid;
    }
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::close_range(3, ~0u, 0);
    // Groups go first and the user last: once setuid has given up root, the process may no longer
    // change its groups.
    if (::getuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(126);
    }
    // After the change of user, which would clear it: the server goes
    // when the test does, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    ::execv(argv[0], argv.data());
    // _exit, not exit, or the child would run the test's exit handlers and flush its copied output
    // buffers. The 127 reaches a waiting caller as the exit status.
    _exit(127);
}

class Connection {
public:
    Connection(const PgServer& server, const std::string& database) {
        std::string info = server.url(database);
        // The last argument of 1 makes libpq expand the URL given as dbname; the password file
        // goes beside it, so the URL carries no secret.
        const char* keys[] = {"dbname", "passfile", nullptr};
        const char* values[] = {info.c_str(), server.password_file().c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish. That call is
            // needed here because a constructor that throws gets no destructor.
            std::string why = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("test server: cannot connect: " + why);
        }
    }
    ~Connection() { PQfinish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The first column of the first row, or "" when there is none.
    std::string run(const std::string& statements) {
        // Several statements may go in one string; PQexec hands back the result of the last one
        // run, and a failure ends the rest.
        PGresult* r = PQexec(conn_, statements.c_str());
        ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string why = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("test server: " + statements + ": " + why);
        }
        std::string value = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return value;
    }

private:
    PGconn* conn_ = nullptr;
};

}  // namespace

// The leading letter lets the name stand unquoted in CREATE DATABASE; at most 20 digits follow a
// 64-bit hash.
std::string pg_database_for(const std::string& test_dir) {
    // Names are at most 63 bytes: a hash of the directory is enough.
    return "t" + std::to_string(std::hash<std::string>{}(test_dir));
}

PgServer* PgServer::shared(std::string* why_not) {
    // Both are static, so setup is tried once in a process and a failure gives each later caller
    // the same reason.
    static std::string reason;
    static std::unique_ptr<PgServer> server = start_new(&reason);
    if (!server && why_not != nullptr) *why_not = reason;
    return server.get();
}

std::unique_ptr<PgServer> PgServer::start_new(std::string* why_not) {
    std::unique_ptr<PgServer> server(new PgServer());
    // Set before init(), so that after a failed setup the destructor passes its owner check and
    // removes the directory.
    server->owner_ = ::getpid();
    std::string problem = server->init();
    if (problem.empty()) problem = server->launch();
    if (!problem.empty()) {
        if (why_not != nullptr) *why_not = problem;
        return nullptr;
    }
    return server;
}

std::string PgServer::init() {
    bin_ = find_server_bin();
    if (bin_.empty()) {
        return "PostgreSQL is not installed (Debian's postgresql package: no "
               "/usr/lib/postgresql/*/bin/initdb)";
    }
    uid_ = ::getuid();
    gid_ = ::getgid();
    // PostgreSQL refuses to run as root, so a root test run hands the server to another user.
    if (uid_ == 0) {
        struct passwd* pw = ::getpwnam("postgres");
        if (pw == nullptr) pw = ::getpwnam("nobody");
        if (pw == nullptr) return "no unprivileged user to run PostgreSQL as";
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    // /tmp, not TMPDIR: a socket's path has to stay short.
    char pattern[] = "/tmp/pelorand-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
    dir_ = pattern;
    std::string password = random_password();
    std::string server_password = dir_ + "/initdb-password";
    std::ofstream(server_password) << password << "\n";
    password_file_ = dir_ + "/pgpass";
    // The stars match any host, port and database. This file stays with the test's own user, and
    // libpq ignores it unless its mode shuts out group and others; the other one is given to the
    // user that initdb runs as.
    std::ofstream(password_file_) << "*:*:*:pelorand:" << password << "\n";
    ::chmod(password_file_.c_str(), 0600);
    if (::chown(dir_.c_str(), uid_, gid_) != 0 ||
        ::chown(server_password.c_str(), uid_, gid_) != 0) {
        return std::string("chown: ") + std::strerror(errno);
    }
    int status = 0;
    spawn({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "pelorand", "-E", "UTF8",
           "--locale=C", "--no-sync", "--auth-local=scram-sha-256",
           "--auth-host=scram-sha-256", "--pwfile=" + server_password},
          uid_, gid_, dir_ + "/server.log", true, &status);
    fs::remove(server_password);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "initdb failed: " + tail_of(dir_ + "/server.log");
    }
    return {};
}

std::string PgServer::launch() {
    // The empty listen_addresses turns TCP off, leaving the socket that -k puts in dir_.
    pid_ = spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-c",
                  "listen_addresses=", "-c", "shared_buffers=16MB", "-c", "max_connections=400",
                  "-c", "synchronous_commit=on", "-c", "fsync=on", "-c", "huge_pages=off"},
                 uid_, gid_, dir_ + "/server.log", false);
    if (pid_ < 0) return std::string("fork: ") + std::strerror(errno);
    std::string info = "host=" + dir_ + " dbname=postgres user=pelorand";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // PQping needs no password to learn that the server accepts connections, so info names no
        // password file.
        if (PQping(info.c_str()) == PQPING_OK) return {};
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the process, so its number may be reused; 0 keeps stop() from
            // signalling a stranger.
            pid_ = 0;
            return "the PostgreSQL server ended at its start: " + tail_of(dir_ + "/server.log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set here, so stop() can still end a server that is merely slow.
    return "the PostgreSQL server did not answer within 60 s: " + tail_of(dir_ + "/server.log");
}

PgServer::~PgServer() {
    if (::getpid() != owner_) return;  // a test's forked child: not its server
    stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void PgServer::stop() {
    // Besides 0 for no server this catches the -1 of a failed fork, which kill would take as every
    // process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);  // fast shutdown: sessions ended, data kept
    // Waits until the server has ended, so that a following start() or the removal of the
    // directory does not meet it still at work.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

void PgServer::start() {
    if (pid_ > 0) return;
    std::string problem = launch();
    if (!problem.empty()) throw std::runtime_error(problem);
}

std::string PgServer::url(const std::string& database) const {
    // No host stands between the slashes; the one in the query begins with "/", which libpq takes
    // as a socket directory.
    return "postgresql:///" + database + "?host=" + dir_ + "&user=pelorand";
}

void PgServer::create_database(const std::string& name) {
    Connection db(*this, "postgres");
    // CREATE DATABASE has no IF NOT EXISTS, so the catalog is asked first. The name goes in
    // unquoted and is folded to lower case there but not in the comparison, so it has to be lower
    // case already.
    if (db.run("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'") == "0") {
        db.run("CREATE DATABASE " + name);
    }
}

void PgServer::sql(const std::string& database, const std::string& statements) const {
    Connection db(*this, database);
    db.run(statements);
}
