/*
 * Turns session values into a signed, time-stamped cookie value and back, and builds the
 * Set-Cookie line around it. The constructor keys one HMAC context; Mac works on a per-thread
 * duplicate of it, so the const methods share no changing state between threads. Encode signs what
 * it has written, and Decode checks the signature before it parses anything. Failure to set up or
 * run the MAC makes both refuse instead of passing unsigned data.
 */
#include "http/cookie_store.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <charconv>

#include "http/detail/date.hpp"
#include "utils/base64url.hpp"

namespace http {

// Layout: "<unix time>|<key=value&...>|<base64url of the MAC>", keys and values
// percent-encoded, the MAC taken over the cookie name and the first two parts.

namespace {

// Starts at 1 because 0 marks a thread that holds no usable context. A number, unlike an address,
// is not reused when one store is destroyed and another created.
std::atomic<uint64_t> next_store_id{1};

struct FreeMac {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct FreeCtx {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, FreeCtx>;

// Each thread keeps a copy of the keyed context and re-initialises it with the same
// key per signature, which costs neither an allocation nor an algorithm lookup.
struct ThreadMac {
  uint64_t store_id = 0;
  MacCtx ctx;
};
// One slot per thread, for the store used last: a thread that alternates between two stores
// duplicates the context at each change.
thread_local ThreadMac thread_mac;

// Bars, ampersands, equals signs and percent signs are all escaped, so text cannot be mistaken for
// a separator: "a=b" becomes "a%3Db".
void AppendEncoded(std::string& out, std::string_view text) {
  out += boost::urls::encode(text, boost::urls::unreserved_chars);
}

// A malformed escape such as "%zz" gives nullopt, which makes Decode reject the whole cookie.
std::optional<std::string> Decoded(std::string_view text) {
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  return pct->decode();
}

}  // namespace

struct CookieStore::KeyedMac {
  std::unique_ptr<EVP_MAC, FreeMac> mac;
  MacCtx keyed;
  uint64_t id = next_store_id++;
};

CookieStore::CookieStore(CookieOptions options)
    : options_(std::move(options)), mac_(std::make_unique<KeyedMac>()) {
  // A failure in any of these steps leaves keyed null, and that is the one state Mac tests; the
  // constructor itself reports nothing.
  mac_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (mac_->mac) mac_->keyed.reset(EVP_MAC_CTX_new(mac_->mac.get()));
  if (mac_->keyed) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key still needs a valid pointer.
    static const unsigned char kEmpty = 0;
    const auto* key = options_.SecretKey.empty()
                          ? &kEmpty
                          : reinterpret_cast<const unsigned char*>(options_.SecretKey.data());
    if (EVP_MAC_init(mac_->keyed.get(), key, options_.SecretKey.size(), params) != 1)
      mac_->keyed.reset();
  }
}

CookieStore::~CookieStore() = default;

// False when OpenSSL cannot compute the MAC: nothing is signed and nothing verifies.
bool CookieStore::Mac(std::string_view signed_part, MacText& out) const {
  if (!mac_->keyed) return false;
  auto& t = thread_mac;
  // The first use by this thread, or a change of store, needs a new duplicate, which already
  // carries the key and is ready for input.
  if (t.store_id != mac_->id || !t.ctx) {
    t.ctx.reset(EVP_MAC_CTX_dup(mac_->keyed.get()));
    t.store_id = t.ctx ? mac_->id : 0;
    // The id was set to 0 just before, so the next call tries the duplication again.
    if (!t.ctx) return false;
  } else if (EVP_MAC_init(t.ctx.get(), nullptr, 0, nullptr) != 1) {
    t.store_id = 0;
    return false;
  }
  auto feed = [&](std::string_view part) {
    return EVP_MAC_update(t.ctx.get(), reinterpret_cast<const unsigned char*>(part.data()),
                          part.size()) == 1;
  };
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // The cookie name is signed too, so a value issued under one name does not verify under another
  // with the same key. SHA-256 gives 32 bytes, which are 43 base64url characters without padding,
  // the size of MacText.
  if (!feed(options_.Name) || !feed("|") || !feed(signed_part) ||
      EVP_MAC_final(t.ctx.get(), md, &len, sizeof md) != 1 ||
      utils::Base64UrlLength(len) != out.size()) {
    // The context may be left in mid-message, so it is disowned and the next call starts from a
    // new duplicate.
    t.store_id = 0;
    return false;
  }
  utils::Base64UrlEncodeTo(std::string_view(reinterpret_cast<const char*>(md), len), out.data());
  return true;
}

std::expected<std::string, std::string> CookieStore::Encode(const SessionValues& values,
                                                            int64_t now) const {
  // At time 1700000000 the values a=1 and b="x y" give "1700000000|a=1&b=x%20y", to which a bar
  // and the MAC are added. The map's order makes the text the same for equal values.
  std::string value = std::to_string(now) + "|";
  bool first = true;
  for (const auto& [k, v] : values) {
    if (!first) value += '&';
    first = false;
    AppendEncoded(value, k);
    value += '=';
    AppendEncoded(value, v);
  }
  MacText mac;
  if (!Mac(value, mac)) return std::unexpected("session: the cookie value cannot be signed");
  value.append("|").append(mac.data(), mac.size());
  // Decode applies the same limit, so a longer value could be sent but never read back.
  if (value.size() > kMaxLength) return std::unexpected("session: the cookie value is too long");
  return value;
}

std::optional<SessionValues> CookieStore::Decode(std::string_view value, int64_t now) const {
  if (value.size() > kMaxLength) return std::nullopt;
  // The base64url alphabet has no bar, so the last one marks where the MAC begins.
  auto last = value.rfind('|');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view signed_part = value.substr(0, last);
  std::string_view given = value.substr(last + 1);
  MacText expected;
  // The lengths must agree first, as the comparison reads expected.size() bytes from both.
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (!Mac(signed_part, expected) || given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
    return std::nullopt;

  auto bar = signed_part.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  int64_t stamp = 0;
  auto ts = signed_part.substr(0, bar);
  auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), stamp);
  // Trailing characters after the number are refused, not ignored.
  if (ec != std::errc{} || end != ts.data() + ts.size()) return std::nullopt;
  // A MaxAge of 3600 limits the age to 3600 seconds; zero, a negative value or more than 30 days
  // gives 30 days.
  const int64_t max_age =
      options_.MaxAge > 0 ? std::min<int64_t>(options_.MaxAge, kMaxAgeSeconds) : kMaxAgeSeconds;
  // Both ends are inclusive: with max_age 3600 and now 10000, stamps from 6400 to 10300 pass.
  if (stamp < now - max_age || stamp > now + kMaxFutureSeconds) return std::nullopt;

  SessionValues values;
  std::string_view rest = signed_part.substr(bar + 1);
  // Nothing after the bar is a valid, empty session. One bad pair rejects everything, and a
  // repeated key keeps its last value.
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto k = Decoded(pair.substr(0, eq));
    auto v = Decoded(pair.substr(eq + 1));
    if (!k || !v) return std::nullopt;
    values.insert_or_assign(std::move(*k), std::move(*v));
  }
  return values;
}

std::string CookieStore::SetCookieLine(std::string_view value, int64_t now) const {
  std::string line = fmt::format("{}={}", options_.Name, value);
  if (!options_.Path.empty()) line += "; Path=" + options_.Path;
  std::string_view domain = options_.Domain;
  // ".example.com" is written as "example.com".
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (!domain.empty()) line += fmt::format("; Domain={}", domain);
  // Zero writes neither attribute, which leaves the cookie to end with the browser session. A
  // negative value sends a date in 1970 and Max-Age=0, so the browser drops it.
  if (options_.MaxAge > 0) {
    line += "; Expires=" + detail::HttpDate(now + options_.MaxAge);
    line += fmt::format("; Max-Age={}", options_.MaxAge);
  } else if (options_.MaxAge < 0) {
    line += "; Expires=" + detail::HttpDate(1) + "; Max-Age=0";
  }
  if (options_.HttpOnly) line += "; HttpOnly";
  if (options_.Secure) line += "; Secure";
  switch (options_.SameSite) {
    case CookieOptions::SameSiteMode::Lax:
      line += "; SameSite=Lax";
      break;
    case CookieOptions::SameSiteMode::Strict:
      line += "; SameSite=Strict";
      break;
    case CookieOptions::SameSiteMode::None:
      line += "; SameSite=None";
      break;
    case CookieOptions::SameSiteMode::Unset:
      break;
  }
  return line;
}

}  // namespace http
