// Failed logins per peer address over the last minute.  Every node is a
// process of its own, so the count lives in one small file of the system
// directory, read and rewritten under a lock.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

class LoginFailures {
public:
    // `per_minute` of 0 or less sets no limit.
    LoginFailures(std::string path, int per_minute)
        : path_(std::move(path)), per_minute_(per_minute) {}

    // Failures of the address in the minute before `now`.
    int recent(std::string_view address, std::time_t now) const;
    // True when the address has used up its failures for now.
    bool blocked(std::string_view address, std::time_t now) const {
        return per_minute_ > 0 && recent(address, now) >= per_minute_;
    }
    // Counts one failure; entries older than a minute are dropped.
    void record(std::string_view address, std::time_t now) const;

    static constexpr std::time_t WINDOW_SECONDS = 60;

private:
    std::string path_;
    int per_minute_;
};

// The address part of "host:port" or "[v6]:port", which is what the limit
// counts (a caller's port changes with every call).
std::string peer_host(std::string_view peer);
