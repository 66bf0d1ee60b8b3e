#include "lines/web/web_rules.h"

#include <arpa/inet.h>

#include <cctype>

#include <nlohmann/json.hpp>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// host, host:port, [v6] or [v6]:port, the port in digits.
bool is_authority(std::string_view a) {
    std::string_view host = a;
    std::string_view port;
    if (!a.empty() && a.front() == '[') {
        size_t close = a.find(']');
        if (close == std::string_view::npos) return false;
        host = a.substr(0, close + 1);
        std::string_view rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else if (size_t colon = a.find(':'); colon != std::string_view::npos) {
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
        if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '/' || c == '@' || c == '?' || c == '#') return false;
        if (c == ':' && host.front() != '[') return false;
    }
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An origin split at "://", lower case, a trailing slash taken off; false
// for what is no origin.
bool split_origin(std::string_view text, std::string& scheme, std::string& authority) {
    std::string all = lower(trimmed(text));
    size_t sep = all.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    scheme = all.substr(0, sep);
    authority = all.substr(sep + 3);
    if (!authority.empty() && authority.back() == '/') authority.pop_back();
    return is_authority(authority);
}

std::string without_default_port(std::string authority, std::string_view scheme) {
    std::string_view port = scheme == "https" || scheme == "wss" ? ":443"
                            : scheme == "http" || scheme == "ws" ? ":80"
                                                                 : "";
    if (!port.empty() && authority.size() > port.size() &&
        authority.compare(authority.size() - port.size(), port.size(), port) == 0) {
        authority.resize(authority.size() - port.size());
    }
    return authority;
}

}  // namespace

std::vector<std::string> parse_allowed_origins(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i == start) break;
        std::string scheme, authority;
        if (split_origin(text.substr(start, i - start), scheme, authority)) {
            out.push_back(scheme + "://" + without_default_port(authority, scheme));
        }
    }
    return out;
}

bool origin_allowed(std::string_view origin, bool origin_given, std::string_view host,
                    const std::vector<std::string>& allowed) {
    if (!origin_given) return true;
    std::string scheme, authority;
    if (!split_origin(origin, scheme, authority)) return false;  // "null" among others
    authority = without_default_port(authority, scheme);
    std::string own = without_default_port(lower(trimmed(host)), scheme);
    if (!own.empty() && authority == own) return true;
    std::string full = scheme + "://" + authority;
    for (const std::string& a : allowed) {
        if (a == full) return true;
    }
    return false;
}

std::string forwarded_address(std::string_view header) {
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
        if (it == message.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int64_t>();
    };
    std::optional<int64_t> cols = whole("cols"), rows = whole("rows");
    if (!cols || !rows) return std::nullopt;
    if (*cols < 1 || *cols > 1000 || *rows < 1 || *rows > 1000) return std::nullopt;
    return WindowSize(*cols, *rows);
}

// ------------------------------------------------------------------- rate

bool MessageRate::allow(int64_t now_ns) {
    constexpr int64_t SECOND_NS = 1'000'000'000;
    // With LIMIT messages in the ring, the oldest of them is the one
    // LIMIT messages back: if it came less than a second ago, this one is
    // the LIMIT + 1st within a second.
    bool flood = count_ == times_.size() && now_ns - times_[next_] < SECOND_NS;
    times_[next_] = now_ns;
    next_ = (next_ + 1) % times_.size();
    if (count_ < times_.size()) ++count_;
    return !flood;
}
