#pragma once
// The cookie session of one request: read from the request cookie when first used,
// written back as a Set-Cookie line by Save().
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/cookie_store.hpp"
#include "http/filter.hpp"

namespace http {

class Context;

class Session {
 public:
  Session(Context& ctx, const CookieStore& store) : ctx_(ctx), store_(store) {}

  const std::string* Get(std::string_view key);
  void Set(std::string key, std::string value);
  void Delete(std::string_view key);
  // Signs the values and adds the cookie to the answer.
  std::expected<void, std::string> Save();

 private:
  void Load();

  Context& ctx_;
  const CookieStore& store_;
  bool loaded_ = false;
  SessionValues values_;
};

// Gives each request behind it a Session bound to the store's cookie.
Filter SessionFilter(std::shared_ptr<const CookieStore> store);

}  // namespace http
