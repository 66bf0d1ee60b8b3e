/*
 * Reads how long a ban is to last, finds the ban that holds a caller and puts a ban into words.
 * Ranges stay text in a Ban, so ban_holding parses each one it tries during the lookup. The
 * current time comes in as an argument, and a zero `until` means no end throughout.
 */
#include "system/bans.h"

#include <charconv>

#include "system/address_range.h"

std::optional<std::time_t> parse_ban_duration(std::string_view text, std::string& problem) {
    problem.clear();
    if (text.size() >= 2) {
        std::time_t unit = 0;
        switch (text.back()) {
            case 'm': unit = 60; break;
            case 'h': unit = 3600; break;
            case 'd': unit = 24 * 3600; break;
            default: break;
        }
        long long count = 0;
        std::string_view digits = text.substr(0, text.size() - 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        // Ten years at most: a longer one is meant for ever, which is no --for.
        if (unit != 0 && error == std::errc() && end == digits.data() + digits.size() &&
            count > 0 && count <= 3650LL * 24 * 3600 / unit) {
            // "7d" gives 7 * 86400 = 604800. The bound above divides by the unit instead of
            // multiplying the count, so nothing past 3650d or 87600h reaches this product and it
            // cannot overflow.
            return std::time_t(count) * unit;
        }
    }
    problem = "\"" + std::string(text) +
              "\" is no duration: a number of minutes, hours or days, as 30m, 12h or 7d";
    return std::nullopt;
}

std::optional<Ban> ban_holding(const std::vector<Ban>& bans, std::string_view address,
                               std::time_t now) {
    for (const Ban& ban : bans) {
        if (!ban.in_force(now)) continue;
        std::string problem;
        std::optional<AddressRange> range = parse_address_range(ban.range, problem);
        if (range && range->contains(address)) return ban;
    }
    return std::nullopt;
}

std::string describe_ban(const Ban& ban) {
    std::string text = ban.range;
    if (ban.until == 0) {
        text += " for ever";
    } else {
        std::tm tm{};
        // Local time, through the reentrant call that fills a tm of our own.
        localtime_r(&ban.until, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &tm);
        text += std::string(" until ") + stamp;
    }
    if (!ban.reason.empty()) text += " (" + ban.reason + ")";
    return text;
}
