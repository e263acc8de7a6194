#pragma once
// Random texts, digests and masking of secrets.
#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// n characters drawn independently and uniformly from
// "0123456789abcdefghijklmnopqrstuvwxyz" with OpenSSL's RAND_bytes (rejection
// sampling, no modulo bias). n <= 0 gives the empty text. A failure of the random
// source ends the process (abort): there is no safe fallback for secrets.
std::string RandString(int n);

// A new chat id as the web app makes them: 32 characters of
// "A-Za-z0-9-_", 6 random bits each (RAND_bytes; a failure aborts as RandString's does).
std::string NewChatId();

// A uniformly drawn integer from 10^b to 10^(b+1), both ends included; not for
// secrets. b is clamped to [0, 17] so that the bounds fit in 64 bits. Thread-safe.
int64_t RandomNumber(int b);

// SHA3-256 (FIPS 202) of the password bytes immediately followed by the salt bytes,
// as 64 lowercase hexadecimal digits.
std::string GenPassword(std::string_view password, std::string_view salt);

// Equality in time independent of the contents (CRYPTO_memcmp); texts of different
// lengths are unequal.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The shown form of a secret key: keys of 12 characters or more give their first 3
// characters, "..." and their last 4; shorter keys give "..." and their last
// character; the empty key gives "...". Characters are UTF-8 code points.
std::string MaskKey(std::string_view key);

// A proxy URL with the password of its user information replaced by "***"
// ("http://user:secret@host:1" -> "http://user:***@host:1"); a URL without a
// password is returned unchanged.
std::string MaskProxyURL(std::string_view url);

}  // namespace utils
