// Connections in the login per peer address, across every node process: a
// connection holds a place from before its login until the login is over,
// and an address holds at most `[login] connections_per_address` places at
// once.  A place is freed when its holder lets it go or dies.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/address_range.h"

class LoginPlace {
public:
    virtual ~LoginPlace() = default;
    LoginPlace(const LoginPlace&) = delete;
    LoginPlace& operator=(const LoginPlace&) = delete;

protected:
    LoginPlace() = default;
};

class LoginConnections {
public:
    virtual ~LoginConnections() = default;
    LoginConnections(const LoginConnections&) = delete;
    LoginConnections& operator=(const LoginConnections&) = delete;

    // A place for a connection of the address, held until it is
    // destroyed; null when the address holds every place it may.  Where
    // the places cannot be kept, every connection gets one.
    virtual std::unique_ptr<LoginPlace> enter(std::string_view address) = 0;

    int per_address() const { return per_address_; }
    // Addresses that may hold any number of places (`[login]
    // never_throttle`).
    void set_never_capped(std::vector<AddressRange> ranges) { exempt_ = std::move(ranges); }
    bool never_capped(std::string_view address) const { return any_contains(exempt_, address); }

protected:
    explicit LoginConnections(int per_address) : per_address_(per_address) {}

private:
    int per_address_;
    std::vector<AddressRange> exempt_;
};

// Each place a file of one directory, held by flock(): the kernel lets the
// lock go with the process, however it ends.
class FileLoginConnections final : public LoginConnections {
public:
    FileLoginConnections(std::string dir, int per_address)
        : LoginConnections(per_address), dir_(std::move(dir)) {}

    std::unique_ptr<LoginPlace> enter(std::string_view address) override;

private:
    std::string dir_;
};

// A connection still in its login that holds no node yet (an SSH caller
// before the shell), as the server lists them for `pelorand who`: the
// server writes the whole list anew at each change, the tools read it.
struct ConnectionInLogin {
    std::string line;  // "ssh", "telnet"
    std::string peer;  // address:port
    std::time_t since = 0;
};
std::string connections_in_login_path(const std::string& system_dir);
// Written under another name and renamed: a reader sees one list whole.
void write_connections_in_login(const std::string& path,
                                const std::vector<ConnectionInLogin>& connections);
// Empty when the file is missing or holds none.
std::vector<ConnectionInLogin> read_connections_in_login(const std::string& path);
