/*
 * Turns origins into one spelling, so that equal ones can be compared as plain strings. A list is
 * cut at its blanks, split_origin lowers and divides each entry and has is_authority check what
 * follows "://", and without_default_port drops a redundant port. parse_allowed_origins and
 * allowed_origins_problem apply the same test to the same entries: the first skips silently what
 * the second reports, so a caller that must not lose entries asks the second as well.
 */
#include "system/web_origins.h"

#include <cctype>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The entries of a list separated by blanks.
std::vector<std::string_view> entries(std::string_view text) {
    // The views point into the caller's text and last only as long as it does.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        // Trailing blanks leave i equal to start, so no empty entry is added.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// host, host:port, [v6] or [v6]:port, the port in digits.
bool is_authority(std::string_view a) {
    std::string_view host = a;
    std::string_view port;
    if (!a.empty() && a.front() == '[') {
        size_t close = a.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay in the host, which lets its colons pass below: "[::1]:8080" gives
        // "[::1]" and "8080".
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
        // Compared unsigned, so bytes from 0x80 up are refused too.
        if (u <= 0x20 || u >= 0x7F || c == '/' || c == '@' || c == '?' || c == '#') return false;
        if (c == ':' && host.front() != '[') return false;
    }
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower_trimmed(std::string_view text) { return lower(trimmed(text)); }

bool split_origin(std::string_view text, std::string& scheme, std::string& authority) {
    std::string all = lower_trimmed(text);
    size_t sep = all.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    // Both results are written before the authority is checked, so they can be changed even when
    // the answer is false.
    scheme = all.substr(0, sep);
    authority = all.substr(sep + 3);
    if (!authority.empty() && authority.back() == '/') authority.pop_back();
    return is_authority(authority);
}

std::string without_default_port(std::string authority, std::string_view scheme) {
    // The colon belongs to the suffix, so "a:8443" keeps its port under https while "a:443"
    // becomes "a". The scheme must already be lower case.
    std::string_view port = scheme == "https" || scheme == "wss" ? ":443"
                            : scheme == "http" || scheme == "ws" ? ":80"
                                                                 : "";
    if (!port.empty() && authority.size() > port.size() &&
        authority.compare(authority.size() - port.size(), port.size(), port) == 0) {
        authority.resize(authority.size() - port.size());
    }
    return authority;
}

std::vector<std::string> parse_allowed_origins(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view entry : entries(text)) {
        std::string scheme, authority;
        if (split_origin(entry, scheme, authority)) {
            out.push_back(scheme + "://" + without_default_port(authority, scheme));
        }
    }
    return out;
}

std::string allowed_origins_problem(std::string_view text) {
    for (std::string_view entry : entries(text)) {
        std::string scheme, authority;
        if (!split_origin(entry, scheme, authority)) {
            return "\"" + std::string(entry) + "\" is no origin (scheme://host[:port])";
        }
    }
    return {};
}
