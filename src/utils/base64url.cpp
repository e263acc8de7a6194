/*
 * Turns bytes into URL-alphabet text and back, six bits per character. The encoder packs three
 * bytes into four characters and a shorter tail into two or three. The decoder looks characters up
 * in a table built at compile time from the same alphabet and collects their bits in an
 * accumulator.
 */
#include "utils/base64url.hpp"

#include <array>
#include <cstdint>

namespace utils {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> r{};
  // Zero cannot mark a foreign character, since it is the value of 'A'.
  for (auto& v : r) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) r[static_cast<unsigned char>(kAlphabet[i])] = i;
  return r;
}
constexpr auto kReverse = MakeReverse();

}  // namespace

void Base64UrlEncodeTo(std::string_view bytes, char* out) {
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *out++ = kAlphabet[v >> 18 & 63];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = kAlphabet[v >> 6 & 63];
    *out++ = kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // Missing bytes count as zero bits: the single byte 0x66 gives 25 and 32, so "Zg".
  uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  *out++ = kAlphabet[v >> 18 & 63];
  *out++ = kAlphabet[v >> 12 & 63];
  if (rest == 2) *out++ = kAlphabet[v >> 6 & 63];
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out(Base64UrlLength(bytes.size()), '\0');
  Base64UrlEncodeTo(bytes, out.data());
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A lone last character holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits may shift out of the top: no more than 12 are still pending.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Only the canonical spelling: leftover bits must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace utils
