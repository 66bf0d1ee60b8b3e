/*
 * Makes and checks time-based one-time codes, and writes their secrets as base32 text and as a URI
 * for authenticator apps. Time is cut into numbered steps; a typed code is compared with the codes
 * of the steps around now, and the matching step's number is the result. Secrets are raw bytes
 * throughout, and only base32_encode and base32_decode turn them to and from text.
 */
#include "system/one_time_codes.h"

#include <liboath/oath.h>
#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr char BASE32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

void oath_ready() {
    // Runs once per process; a failed status is kept, so every later call throws too.
    static const int status = oath_init();
    if (status != OATH_OK) throw std::runtime_error(std::string("liboath: ") + oath_strerror(status));
}

bool blank(char c) { return c == ' ' || c == '-' || c == '\t'; }

}  // namespace

std::string base32_encode(std::string_view bytes) {
    std::string text;
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Old bits fall off the top harmlessly, since fewer than 5 are still wanted when a byte
        // comes in.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            text += BASE32[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Fills the last symbol with zero bits and writes no "=": the byte "f" (0x66) gives 12 and
    // then 24, "MY".
    if (bits > 0) text += BASE32[(buffer << (5 - bits)) & 31];
    return text;
}

std::optional<std::string> base32_decode(std::string_view text) {
    std::string bytes;
    uint32_t buffer = 0;
    int bits = 0;
    size_t symbols = 0;
    bool padding = false;
    for (char c : text) {
        if (blank(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding) return std::nullopt;  // nothing after the padding
        int value = -1;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        if (c >= '2' && c <= '7') value = c - '2' + 26;
        if (value < 0) return std::nullopt;
        // "MY" is 12 and 24, together 408 in 10 bits; dropping the low 2 gives 102, "f".
        buffer = (buffer << 5) | uint32_t(value);
        bits += 5;
        ++symbols;
        if (bits >= 8) {
            bytes += char((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // 1, 3 and 6 symbols in a group of eight are no whole bytes.
    size_t tail = symbols % 8;
    // They carry 5, 15 and 30 bits, leaving 5, 7 and 6 over, where an encoder leaves at most 4.
    if (tail == 1 || tail == 3 || tail == 6) return std::nullopt;
    return bytes;
}

int64_t totp_step(std::time_t when) {
    // Floor, not truncation: a moment before the epoch is in step -1.
    int64_t t = int64_t(when);
    // With steps of 30 seconds, 59 is in step 1, -1 and -30 are in step -1, and -31 is in step -2.
    return t >= 0 ? t / TOTP_STEP_SECONDS : -((-t + TOTP_STEP_SECONDS - 1) / TOTP_STEP_SECONDS);
}

std::string totp_code(std::string_view secret, int64_t step, int digits) {
    oath_ready();
    char out[16] = {};
    if (digits < 6 || digits > 8) throw std::invalid_argument("a code has 6 to 8 digits");
    // liboath takes a time, not a step, so it gets the step's first second, which it divides back
    // to the same step.
    int status = oath_totp_generate(secret.data(), secret.size(),
                                    std::time_t(step * TOTP_STEP_SECONDS), TOTP_STEP_SECONDS,
                                    OATH_TOTP_DEFAULT_START_TIME, unsigned(digits), out);
    if (status != OATH_OK) throw std::runtime_error(std::string("liboath: ") + oath_strerror(status));
    // Kept as text, so leading zeros stay.
    return std::string(out, size_t(digits));
}

std::optional<int64_t> totp_match(std::string_view secret, std::string_view typed,
                                  std::time_t now) {
    std::string code;
    for (char c : typed) {
        if (blank(c)) continue;
        if (c < '0' || c > '9') return std::nullopt;
        code += c;
    }
    // "123 456" has become "123456" by now. The comparison below reads this many bytes, so the
    // length must be settled first.
    if (code.size() != size_t(TOTP_DIGITS)) return std::nullopt;
    int64_t step = totp_step(now);
    std::optional<int64_t> found;
    // Every step of the window is computed, so that the time taken does
    // not tell which one matched; the nearest to now's wins.
    for (int64_t offset = -TOTP_SKEW_STEPS; offset <= TOTP_SKEW_STEPS; ++offset) {
        std::string expected = totp_code(secret, step + offset);
        bool same = sodium_memcmp(expected.data(), code.data(), code.size()) == 0;
        // Offset 0 replaces a match at -1; at equal distance the earlier step stays, as the test
        // is strict.
        if (same && (!found || std::abs(offset) < std::abs(*found - step))) found = step + offset;
    }
    return found;
}

std::string new_totp_secret() {
    std::string secret(TOTP_SECRET_BYTES, '\0');
    randombytes_buf(secret.data(), secret.size());
    return secret;
}

namespace {

// Works byte by byte: a space becomes %20. The unsigned char keeps c >> 4 within the 16 hex digits
// for bytes above 127.
std::string percent_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string totp_uri(std::string_view issuer, std::string_view account, std::string_view secret) {
    // The colon is added after encoding, so one inside either name becomes %3A and cannot be taken
    // for the separator.
    std::string label = percent_encode(issuer) + ":" + percent_encode(account);
    // SHA-1, six digits and 30 seconds are what every app takes when the
    // address names none: left out, the QR code stays small enough for the
    // screen.
    return "otpauth://totp/" + label + "?secret=" + base32_encode(secret) +
           "&issuer=" + percent_encode(issuer);
}
