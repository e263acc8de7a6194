#include "http/cookie_store.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "http/detail/date.hpp"
#include "utils/base64url.hpp"

namespace http {

// Layout: "<unix time>|<base64url of a JSON object of texts>|<base64url of the MAC>",
// the MAC taken over the cookie name and the first two parts.

CookieStore::CookieStore(types::Session settings) : settings_(std::move(settings)) {}

std::string CookieStore::Mac(std::string_view signed_part) const {
  std::string input;
  input.reserve(settings_.Name.size() + 1 + signed_part.size());
  input.append(settings_.Name).append("|").append(signed_part);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), settings_.SecretKey.data(), static_cast<int>(settings_.SecretKey.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::expected<std::string, std::string> CookieStore::Encode(const SessionValues& values,
                                                            int64_t now) const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : values) object[k] = v;
  std::string signed_part =
      std::to_string(now) + "|" +
      utils::Base64UrlEncode(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string value = signed_part + "|" + utils::Base64UrlEncode(Mac(signed_part));
  if (value.size() > kMaxLength) return std::unexpected("session: the cookie value is too long");
  return value;
}

std::optional<SessionValues> CookieStore::Decode(std::string_view value, int64_t now) const {
  if (value.size() > kMaxLength) return std::nullopt;
  auto last = value.rfind('|');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view signed_part = value.substr(0, last);
  auto given = utils::Base64UrlDecode(value.substr(last + 1));
  std::string expected = Mac(signed_part);
  if (!given || given->size() != expected.size() ||
      CRYPTO_memcmp(given->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;

  auto bar = signed_part.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  int64_t stamp = 0;
  auto ts = signed_part.substr(0, bar);
  auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), stamp);
  if (ec != std::errc{} || end != ts.data() + ts.size()) return std::nullopt;
  if (stamp < now - kMaxAgeSeconds) return std::nullopt;

  auto payload = utils::Base64UrlDecode(signed_part.substr(bar + 1));
  if (!payload) return std::nullopt;
  auto object = nlohmann::json::parse(*payload, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  SessionValues values;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it->is_string()) return std::nullopt;
    values.emplace(it.key(), it->get<std::string>());
  }
  return values;
}

std::string CookieStore::SetCookieLine(std::string_view value, int64_t now) const {
  std::string line = fmt::format("{}={}", settings_.Name, value);
  if (!settings_.Path.empty()) line += "; Path=" + settings_.Path;
  std::string_view domain = settings_.Domain;
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (!domain.empty()) line += fmt::format("; Domain={}", domain);
  if (settings_.MaxAge > 0) {
    line += "; Expires=" + detail::HttpDate(now + settings_.MaxAge);
    line += fmt::format("; Max-Age={}", settings_.MaxAge);
  } else if (settings_.MaxAge < 0) {
    line += "; Expires=" + detail::HttpDate(1) + "; Max-Age=0";
  }
  if (settings_.HttpOnly) line += "; HttpOnly";
  if (settings_.Secure) line += "; Secure";
  switch (settings_.SameSite) {
    case 2:
      line += "; SameSite=Lax";
      break;
    case 3:
      line += "; SameSite=Strict";
      break;
    case 4:
      line += "; SameSite=None";
      break;
    default:
      break;
  }
  return line;
}

}  // namespace http
