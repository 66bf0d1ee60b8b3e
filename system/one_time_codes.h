// Time-based one-time codes, as authenticator apps make them: HMAC-SHA-1
// over the 30-second step since the epoch, six digits.  The HMAC and its
// truncation are liboath's; the secret's text form, the step, the window
// of steps a code is looked for in and the code's length are ours.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int TOTP_STEP_SECONDS = 30;
inline constexpr int TOTP_DIGITS = 6;
// Steps either side of now's that a code may come from: a phone's clock
// that is a little off still logs in.
inline constexpr int TOTP_SKEW_STEPS = 1;
// The secret's length in bytes: 160 bits, as long as SHA-1's output.
inline constexpr size_t TOTP_SECRET_BYTES = 20;

// RFC 4648 base32, capitals, without padding: how the apps take a secret.
std::string base32_encode(std::string_view bytes);
// Reads base32 in either case, blanks, dashes and padding left out;
// nothing for any other character or a length no encoding has.
std::optional<std::string> base32_decode(std::string_view text);

// The step a moment falls in.
int64_t totp_step(std::time_t when);

// The code of `secret` (the raw bytes) for a step, `digits` long with
// leading zeros.
std::string totp_code(std::string_view secret, int64_t step, int digits = TOTP_DIGITS);

// The step of now's window (now's step, one either side) whose code is
// `typed` (blanks left out), the nearest first; nothing when none is.
std::optional<int64_t> totp_match(std::string_view secret, std::string_view typed,
                                  std::time_t now);

// A new random secret.
std::string new_totp_secret();

// The otpauth:// address an app enrols from: `issuer` and `account` in
// UTF-8, percent-encoded; the algorithm, digits and period the apps'
// defaults, so left out.
std::string totp_uri(std::string_view issuer, std::string_view account, std::string_view secret);
