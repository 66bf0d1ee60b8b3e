// Addresses and ranges the sysop has banned (`pelorand ban`), kept in the
// store so that every front end turns the same callers away.  A ban holds
// for ever or until a time; one that has run out goes by itself.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Ban {
    std::string range;      // as AddressRange::text() writes it: "192.0.2.0/24"
    std::time_t until = 0;  // 0: for ever
    std::string reason;     // UTF-8; may be empty
    std::time_t added = 0;

    bool in_force(std::time_t now) const { return until == 0 || until > now; }
    bool operator==(const Ban&) const = default;
};

// "30m", "12h", "7d" (minutes, hours, days) as seconds; nothing, with the
// reason in `problem`, for anything else.
std::optional<std::time_t> parse_ban_duration(std::string_view text, std::string& problem);

// The first ban of `bans` in force at `now` whose range holds `address`
// (as the lines report it, IPv4 on an IPv6 socket included).
std::optional<Ban> ban_holding(const std::vector<Ban>& bans, std::string_view address,
                               std::time_t now);

// The line a log and `ban list` give a ban: "192.0.2.0/24 until
// 2027-01-02 03:04 (reason)", "for ever" without an end.
std::string describe_ban(const Ban& ban);
