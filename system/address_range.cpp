/*
 * Reads IPv4 and IPv6 addresses and networks in prefix notation and tells whether an address lies
 * in one. Ranges and the addresses tested against them go through the same parse_address(), so
 * both are compared in one form: network byte order, IPv4 in the first four bytes with the rest
 * zero. A range is accepted only if its bits past the prefix are clear, so each network has one
 * set of bytes.
 */
#include "system/address_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace {

// The address alone (no prefix), IPv4-mapped IPv6 taken as IPv4.
bool parse_address(std::string_view text, std::array<uint8_t, 16>& bytes, bool& v4) {
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
    // inet_pton needs a zero-terminated string, which a view does not promise.
    std::string s(text);
    bytes.fill(0);
    in_addr a4{};
    if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
        std::memcpy(bytes.data(), &a4, 4);
        v4 = true;
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        std::memcpy(bytes.data(), a6.s6_addr + 12, 4);
        v4 = true;
        return true;
    }
    std::memcpy(bytes.data(), a6.s6_addr, 16);
    v4 = false;
    return true;
}

bool prefix_matches(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b,
                    int bits) {
    int whole = bits / 8;
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(whole)) != 0) return false;
    int rest = bits % 8;
    // Needed as well as quick: at 128 bits whole is 16, and the read below would pass the end of
    // the array. With 0 bits everything matches.
    if (rest == 0) return true;
    auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[static_cast<size_t>(whole)] & mask) == (b[static_cast<size_t>(whole)] & mask);
}

bool host_bits_clear(const std::array<uint8_t, 16>& bytes, int bits, int width) {
    for (int bit = bits; bit < width; ++bit) {
        if (bytes[static_cast<size_t>(bit / 8)] & (0x80 >> (bit % 8))) return false;
    }
    return true;
}

}  // namespace

std::optional<AddressRange> parse_address_range(std::string_view text, std::string& problem) {
    AddressRange range;
    std::string_view address = text;
    std::optional<int> prefix;
    if (size_t slash = text.find('/'); slash != std::string_view::npos) {
        address = text.substr(0, slash);
        std::string_view digits = text.substr(slash + 1);
        int n = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0) {
            problem = "the prefix length after / is not a number";
            return std::nullopt;
        }
        prefix = n;
    }
    if (!parse_address(address, range.bytes, range.v4)) {
        problem = "not an IPv4 or IPv6 address";
        return std::nullopt;
    }
    int width = range.v4 ? 32 : 128;
    // An address without a prefix is a range of just that address.
    range.prefix_bits = prefix.value_or(width);
    if (range.prefix_bits > width) {
        problem = "prefix length over " + std::to_string(width);
        return std::nullopt;
    }
    if (!host_bits_clear(range.bytes, range.prefix_bits, width)) {
        problem = "address bits set past the prefix length (the network is " +
                  [&] {
                      AddressRange net = range;
                      for (int bit = range.prefix_bits; bit < width; ++bit)
                          net.bytes[static_cast<size_t>(bit / 8)] &=
                              static_cast<uint8_t>(~(0x80 >> (bit % 8)));
                      return net.text();
                  }() +
                  ")";
        return std::nullopt;
    }
    return range;
}

std::string AddressRange::text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
    std::string out(buf);
    // A full-length prefix is left out, and parse_address_range() supplies it again when it reads
    // the text back.
    if (prefix_bits != (v4 ? 32 : 128)) out += "/" + std::to_string(prefix_bits);
    return out;
}

bool AddressRange::contains(std::string_view address) const {
    std::array<uint8_t, 16> other{};
    bool other_v4 = false;
    if (!parse_address(address, other, other_v4) || other_v4 != v4) return false;
    return prefix_matches(bytes, other, prefix_bits);
}

// An empty list contains nothing.
bool any_contains(const std::vector<AddressRange>& ranges, std::string_view address) {
    for (const AddressRange& r : ranges) {
        if (r.contains(address)) return true;
    }
    return false;
}

std::vector<AddressRange> parse_address_list(std::string_view text, std::string& problem) {
    std::vector<AddressRange> ranges;
    problem.clear();
    size_t at = 0;
    while (at < text.size()) {
        // A run of separators counts as one, so "a, b" has two words; separators at the end stop
        // the loop.
        size_t start = text.find_first_not_of(" \t,", at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t,", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(start, end - start);
        std::string why;
        std::optional<AddressRange> range = parse_address_range(word, why);
        if (!range) {
            problem = "\"" + std::string(word) + "\": " + why;
            // One bad word drops the whole list, including ranges already read. The caller must
            // look at problem to tell this from a blank text, which also gives an empty list but
            // leaves problem empty.
            return {};
        }
        ranges.push_back(*range);
        at = end;
    }
    return ranges;
}
