#pragma once
// Cookie sessions: the values themselves travel in the cookie, time-stamped and
// signed with HMAC-SHA256 (signed, not encrypted).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/app_config.hpp"
#include "types/time.hpp"

namespace http {

using SessionValues = std::map<std::string, std::string, std::less<>>;

class CookieStore {
 public:
  static constexpr size_t kMaxLength = 4096;
  static constexpr int64_t kMaxAgeSeconds = 30 * 24 * 3600;
  // Clocks of several servers behind one key may differ a little; more is a forgery
  // or a broken clock.
  static constexpr int64_t kMaxFutureSeconds = 5 * 60;

  explicit CookieStore(types::Session settings);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  const std::string& Name() const { return settings_.Name; }
  // The signed cookie value; an error when it would exceed kMaxLength.
  std::expected<std::string, std::string> Encode(const SessionValues& values, int64_t now) const;
  // nullopt for a value that is too long, badly formed, wrongly signed, older than
  // kMaxAgeSeconds or a positive MaxAge, or stamped more than kMaxFutureSeconds ahead.
  std::optional<SessionValues> Decode(std::string_view value, int64_t now) const;
  // The Set-Cookie header line with the configured attributes.
  std::string SetCookieLine(std::string_view value, int64_t now) const;

  static int64_t Now() { return types::NowSeconds(); }

 private:
  // base64url of the HMAC-SHA256; empty when OpenSSL cannot compute it.
  using MacText = std::array<char, 43>;
  bool Mac(std::string_view signed_part, MacText& out) const;

  types::Session settings_;
  // A keyed HMAC context, copied for each signature: fetching the algorithm and
  // setting the key once instead of per request.
  struct KeyedMac;
  std::unique_ptr<KeyedMac> mac_;
};

}  // namespace http
