// Session cookie decoding and verification. Input: a mode byte, then the cookie value
// (mode 0), the part a valid signature covers (mode 1), or zero-separated names and
// values to sign (mode 2).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/cookie_store.hpp"
#include "split.hpp"
#include "utils/base64url.hpp"

namespace {

// A fixed clock makes each input reproducible, and RoundTrip encodes and decodes at this one
// instant, so no time passes between the two calls.
constexpr int64_t kNow = 1700000000;

http::CookieOptions Settings() {
  http::CookieOptions s;
  s.SecretKey = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqr";
  s.Name = "CHAT_SESSION_ID";
  s.Path = "/";
  s.MaxAge = 86400;
  return s;
}

// The signature the store expects, computed independently of it.
std::string Signed(std::string_view signed_part) {
  const auto s = Settings();
  // The cookie name is part of the signed text but not of the returned value, so Settings must
  // give this function and the store the same name and key.
  std::string covered = s.Name + "|" + std::string(signed_part);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), s.SecretKey.data(), static_cast<int>(s.SecretKey.size()),
       reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), md, &len);
  return std::string(signed_part) + "|" +
         utils::Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

void RoundTrip(const http::CookieStore& store, const http::SessionValues& values) {
  auto value = store.Encode(values, kNow);
  // Encode may refuse the values; only a cookie it did produce has to respect the length limit and
  // decode to equal values.
  if (!value) return;
  fuzz::Check(value->size() <= http::CookieStore::kMaxLength, "an encoded value too long");
  auto back = store.Decode(*value, kNow);
  fuzz::Check(back && *back == values, "a signed value does not decode to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const http::CookieStore store(Settings());
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto values = store.Decode(rest, kNow)) RoundTrip(store, *values);
      break;
    case 1:
      // Random bytes practically never carry a matching HMAC, so signing them here lets the fuzzer
      // reach the decoding that lies behind the signature check.
      if (auto values = store.Decode(Signed(rest), kNow)) RoundTrip(store, *values);
      break;
    default: {
      auto fields = fuzz::Fields(data + 1, size - 1);
      http::SessionValues values;
      // Fields pair up as name, value; an unpaired last field is dropped and a repeated name keeps
      // its later value, so a, 1, a, 2, b gives only a = 2.
      for (size_t i = 0; i + 1 < fields.size(); i += 2) values[fields[i]] = fields[i + 1];
      RoundTrip(store, values);
      break;
    }
  }
  return 0;
}
