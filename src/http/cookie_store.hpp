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

#include "types/session_lifetime.hpp"
#include "types/time.hpp"

namespace http {

using SessionValues = std::map<std::string, std::string, std::less<>>;

// The signing key and the attributes of the session cookie.
struct CookieOptions {
  enum class SameSiteMode { Unset, Lax, Strict, None };
  std::string SecretKey;
  std::string Name;
  std::string Path;
  std::string Domain;
  int64_t MaxAge = 0;  // seconds; 0 a browser-session cookie, below 0 one deleted at once
  bool Secure = false;
  bool HttpOnly = false;
  SameSiteMode SameSite = SameSiteMode::Unset;
};

class CookieStore {
 public:
  static constexpr size_t kMaxLength = 4096;
  static constexpr int64_t kMaxAgeSeconds = types::kLongestSessionSeconds;
  // Clocks of several servers behind one key may differ a little; more is a forgery
  // or a broken clock.
  static constexpr int64_t kMaxFutureSeconds = 5 * 60;

  explicit CookieStore(CookieOptions options);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  const std::string& Name() const { return options_.Name; }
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

  CookieOptions options_;
  // A keyed HMAC context, copied for each signature: fetching the algorithm and
  // setting the key once instead of per request.
  struct KeyedMac;
  std::unique_ptr<KeyedMac> mac_;
};

}  // namespace http
