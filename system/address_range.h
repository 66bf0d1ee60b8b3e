// Addresses and ranges of them as a sysop writes them in the configuration
// and on the command line: "192.0.2.7", "2001:db8::1", "192.0.2.0/24",
// "2001:db8::/32". A caller's address is matched as the lines report it,
// an IPv4 caller on an IPv6 socket ("::ffff:192.0.2.7") as its IPv4 form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AddressRange {
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v4 = false;
    int prefix_bits = 0;  // 32 or 128 for a single address

    // "192.0.2.0/24", the host bits cleared; a single address without "/N".
    std::string text() const;
    bool contains(std::string_view address) const;
    bool operator==(const AddressRange&) const = default;
};

// The range written as `text`, or nothing with the reason in `problem`
// ("not an IPv4 or IPv6 address", "prefix length over 32"...). Host bits
// set beside a prefix ("192.0.2.7/24") are refused: the sysop meant either
// the address or the network, and guessing which is how the wrong callers
// get in.
std::optional<AddressRange> parse_address_range(std::string_view text, std::string& problem);

// Whether any range of `ranges` holds `address`.
bool any_contains(const std::vector<AddressRange>& ranges, std::string_view address);

// The ranges of a list written with blanks or commas between them (a
// configuration key's value); empty with the first bad entry and its
// reason in `problem`.
std::vector<AddressRange> parse_address_list(std::string_view text, std::string& problem);
