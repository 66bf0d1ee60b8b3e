/*
 * Judges what a web client sends: where a WebSocket comes from, whether a Host means this machine,
 * which forwarded address counts, whether a message is a window size and whether messages come too
 * fast. Malformed text ends in a refusal or an empty result. Only the rate check keeps state
 * between calls, a ring of message times.
 */
#include "lines/web/web_rules.h"

#include <arpa/inet.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "system/web_origins.h"

bool origin_allowed(std::string_view origin, bool origin_given, std::string_view host,
                    const std::vector<std::string>& allowed) {
    // Browsers send Origin with a WebSocket handshake, so a request without one comes from some
    // other client.
    if (!origin_given) return true;
    std::string scheme, authority;
    if (!split_origin(origin, scheme, authority)) return false;  // "null" among others
    authority = without_default_port(authority, scheme);
    // Host carries no scheme, so the origin's decides which port counts as the default.
    std::string own = without_default_port(lower_trimmed(host), scheme);
    if (!own.empty() && authority == own) return true;
    std::string full = scheme + "://" + authority;
    for (const std::string& a : allowed) {
        if (a == full) return true;
    }
    return false;
}

bool loopback_host(std::string_view header) {
    std::string host = lower_trimmed(header);
    // "[::1]:8080" splits into "::1" and ":8080"; a bare colon or a non-digit after the bracket is
    // refused.
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) return false;
        std::string rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1 ||
                              rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
            return false;
        }
        in6_addr v6{};
        std::string address = host.substr(1, close - 1);
        return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    // An IPv6 address without brackets fails here: "::1" leaves ":1" as its port.
    if (size_t colon = host.find(':'); colon != std::string::npos) {
        std::string port = host.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
        host.resize(colon);
    }
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost") return true;
    const std::string_view under = ".localhost";
    if (host.size() > under.size() &&
        host.compare(host.size() - under.size(), under.size(), under) == 0) {
        return true;
    }
    in_addr v4{};
    // The first byte decides, so all of 127.x.x.x counts as loopback.
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string forwarded_address(std::string_view header) {
    // Proxies append, so the last entry is the nearest one's; earlier entries may be the client's
    // own claim.
    size_t comma = header.rfind(',');
    std::string last(trimmed(comma == std::string_view::npos ? header : header.substr(comma + 1)));
    unsigned char buf[sizeof(in6_addr)];
    if (inet_pton(AF_INET, last.c_str(), buf) == 1 || inet_pton(AF_INET6, last.c_str(), buf) == 1) {
        return last;
    }
    return {};
}

// ------------------------------------------------------------ window size

std::optional<WindowSize> parse_window_size(std::string_view text) {
    // Any caller sends anything: what is no JSON is no size, with no
    // exception on the way.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    // One flat object: a size comes with nothing nested beside it.
    for (const nlohmann::json& value : message) {
        if (value.is_structured()) return std::nullopt;
    }
    auto whole = [&](const char* name) -> std::optional<int64_t> {
        auto it = message.find(name);
        // 80.0 and "80" are both refused; only a JSON integer counts.
        if (it == message.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int64_t>();
    };
    std::optional<int64_t> cols = whole("cols"), rows = whole("rows");
    if (!cols || !rows) return std::nullopt;
    if (*cols < 1 || *cols > 1000 || *rows < 1 || *rows > 1000) return std::nullopt;
    return WindowSize(*cols, *rows);
}

// ------------------------------------------------------------------- rate

bool MessageRate::allow(MonotonicClock::time_point now) {
    // With LIMIT messages in the ring, the oldest of them is the one
    // LIMIT messages back: if it came less than a second ago, this one is
    // the LIMIT + 1st within a second.
    bool flood = count_ == times_.size() && now - times_[next_] < std::chrono::seconds(1);
    // Refused messages are recorded too, so a steady flood stays refused until it slows.
    times_[next_] = now;
    next_ = (next_ + 1) % times_.size();
    if (count_ < times_.size()) ++count_;
    return !flood;
}
