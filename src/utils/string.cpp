#include "utils/string.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "text/utf8.hpp"

namespace utils {
namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
// Bytes at or above this value are rejected: 252 = 7 * 36, so every accepted byte
// maps to each character exactly 7 ways.
constexpr unsigned kAcceptBelow = 256 - 256 % kAlphabet.size();

}  // namespace

std::string RandString(int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  std::array<unsigned char, 128> buf{};
  while (out.size() < static_cast<size_t>(n)) {
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
      std::fputs("RandString: the random source failed\n", stderr);
      std::abort();
    }
    for (unsigned char b : buf) {
      // Keeping 252 to 255 would map them to '0' to '3' and make those four characters more
      // likely.
      if (b >= kAcceptBelow) continue;
      out += kAlphabet[b % kAlphabet.size()];
      if (out.size() == static_cast<size_t>(n)) break;
    }
  }
  return out;
}

std::string NewChatId() {
  constexpr std::string_view kUrlAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, 32> buf{};
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
    std::fputs("NewChatId: the random source failed\n", stderr);
    std::abort();
  }
  std::string out;
  out.reserve(buf.size());
  for (unsigned char b : buf) out += kUrlAlphabet[b & 63];
  return out;
}

int64_t RandomNumber(int b) {
  // One engine per thread, seeded at that thread's first call, so no lock is needed.
  thread_local std::mt19937_64 engine([] {
    std::random_device rd;
    std::seed_seq seq{static_cast<uint64_t>(rd()), static_cast<uint64_t>(rd()),
                      static_cast<uint64_t>(
                          std::chrono::high_resolution_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seq);
  }());
  if (b < 0) b = 0;
  // At 17 the upper bound is 10^18, which fits int64_t; at 18 it would be 10^19 and overflow.
  if (b > 17) b = 17;
  int64_t low = 1;
  for (int k = 0; k < b; ++k) low *= 10;
  // Both ends are included: b = 2 gives 100 to 1000, so the top value has one digit more.
  std::uniform_int_distribution<int64_t> dist(low, low * 10);
  return dist(engine);
}

std::string GenPassword(std::string_view password, std::string_view salt) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The chain stops at the first failing step. The password goes in before the salt, and that
  // order must stay or stored digests would no longer match.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha3_256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
            EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, md.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    std::fputs("GenPassword: SHA3-256 is not available\n", stderr);
    std::abort();
  }
  // Lowercase matters, since the result is compared byte for byte with the stored digest.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int k = 0; k < len; ++k) {
    out += kHex[md[k] >> 4];
    out += kHex[md[k] & 0x0f];
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The time taken can depend on the lengths, but not on where equal-length texts differ.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string MaskKey(std::string_view key) {
  const size_t count = utf8::Count(key);
  // Counts characters, not bytes, so no cut splits one. "abcdefghijkl" becomes "abc...ijkl";
  // anything shorter shows just its last character, as "abc" gives "...c".
  if (count >= 12) {
    std::string out(key.substr(0, utf8::OffsetOf(key, 3)));
    out += "...";
    out += key.substr(utf8::OffsetOf(key, count - 4));
    return out;
  }
  std::string out = "...";
  if (count > 0) out += key.substr(utf8::OffsetOf(key, count - 1));
  return out;
}

std::string MaskProxyURL(std::string_view url) {
  // The authority starts after "scheme://" (or at the start when there is no scheme)
  // and ends at the first '/', '?' or '#'; its user information ends at the last '@'.
  size_t begin = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) begin = scheme + 3;
  size_t end = url.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(begin, end - begin);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // The first colon ends the user name, so a password may itself contain colons.
  size_t colon = authority.substr(0, at).find(':');
  // User information without a colon holds no password, and the URL is returned unchanged.
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, begin + colon + 1));
  out += "***";
  out += url.substr(begin + at);
  return out;
}

}  // namespace utils
