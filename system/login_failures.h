// Failed logins per peer address over the last minute, and per user name
// over the last hour.  Every node is a
// process of its own, so the count lives outside them, where every node of
// the system sees the same one.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/address_range.h"

class LoginFailures {
public:
    virtual ~LoginFailures() = default;
    LoginFailures(const LoginFailures&) = delete;
    LoginFailures& operator=(const LoginFailures&) = delete;

    // Failures of the address in the minute before `now`.
    virtual int recent(std::string_view address, std::time_t now) = 0;
    // True when the address has used up its failures for now.
    bool blocked(std::string_view address, std::time_t now) {
        return per_minute_ > 0 && !never_throttled(address) && recent(address, now) >= per_minute_;
    }
    // Addresses the per-address limit never turns away (`[login]
    // never_throttle`): their tries are still counted and logged, and the
    // per-name limit still holds for them.
    void set_never_throttled(std::vector<AddressRange> ranges) { exempt_ = std::move(ranges); }
    bool never_throttled(std::string_view address) const { return any_contains(exempt_, address); }
    // Counts one failure; entries older than a minute may be dropped.
    virtual void record(std::string_view address, std::time_t now) = 0;

    // Before a password is checked: counts the try as a failure and says
    // true, or says false and counts nothing when the address has used up
    // its failures.  One step under the count's lock, so that connections
    // that check at the same moment cannot all pass the test before any
    // of them has counted.  A try that proves right is taken back.
    bool begin_try(std::string_view address, std::time_t now) {
        return count_unless_at(address, now, never_throttled(address) ? 0 : per_minute_);
    }
    // Takes back the address's failure counted at `when` by begin_try.
    virtual void forgive(std::string_view address, std::time_t when) = 0;

    static constexpr std::time_t WINDOW_SECONDS = 60;

    // Wrong passwords per user name, whatever the address, so that many
    // addresses together get no more guesses at one user than one would.
    // Names go in as their name_key.  `per_hour` of 0 or less sets no limit.
    void set_name_limit(int per_hour) { per_hour_ = per_hour; }
    // The name's failures in the hour before `now`.
    virtual int name_recent(std::string_view key, std::time_t now) = 0;
    bool name_blocked(std::string_view key, std::time_t now) {
        return per_hour_ > 0 && name_recent(key, now) >= per_hour_;
    }
    // Counts one failure for the name.
    virtual void record_name(std::string_view key, std::time_t now) = 0;
    // The name's failures not yet told to its owner (kept a week at most),
    // taken away: the owner is told once, and the count starts again.
    virtual int take_name_failures(std::string_view key, std::time_t now) = 0;
    // Takes the lock off at `now`: the sysop let the name in again.  The
    // hour counts afresh; the owner is still told of the failures.
    virtual void clear_name(std::string_view key, std::time_t now) = 0;

    static constexpr std::time_t NAME_WINDOW_SECONDS = 3600;
    static constexpr std::time_t NAME_KEPT_SECONDS = 7 * 24 * 3600;

protected:
    // `per_minute` of 0 or less sets no limit.
    explicit LoginFailures(int per_minute) : per_minute_(per_minute) {}

    // Counts one failure unless the address has `limit` (above 0) in the
    // window already; true when it counted.
    virtual bool count_unless_at(std::string_view address, std::time_t now, int limit) = 0;

private:
    int per_minute_;
    int per_hour_ = 0;
    std::vector<AddressRange> exempt_;
};

// The count in one small file of the system directory, read and rewritten
// under a lock.
class FileLoginFailures final : public LoginFailures {
public:
    FileLoginFailures(std::string path, int per_minute)
        : LoginFailures(per_minute), path_(std::move(path)), names_path_(path_ + "-by-name") {}

    int recent(std::string_view address, std::time_t now) override;
    void record(std::string_view address, std::time_t now) override;
    void forgive(std::string_view address, std::time_t when) override;

    int name_recent(std::string_view key, std::time_t now) override;
    void record_name(std::string_view key, std::time_t now) override;
    int take_name_failures(std::string_view key, std::time_t now) override;
    void clear_name(std::string_view key, std::time_t now) override;

protected:
    bool count_unless_at(std::string_view address, std::time_t now, int limit) override;

private:
    std::string path_;
    std::string names_path_;  // beside it: the names' failures
};

// The address part of "host:port" or "[v6]:port", which is what the limit
// counts (a caller's port changes with every call).
std::string peer_host(std::string_view peer);
