/*
 * Keeps one request's session values in memory between the cookie it came with and the one Save()
 * adds to the answer. Get, Set, Delete and Save all go through Load(), which decodes the cookie on
 * the first call only. Changes reach the client only if Save() is called, since the filter
 * detaches the session without saving.
 */
#include "http/session.hpp"

#include "http/context.hpp"

namespace http {

void Session::Load() {
  if (loaded_) return;
  // Set before decoding, so a cookie that is missing or refused leaves the values empty and is not
  // tried again.
  loaded_ = true;
  if (auto cookie = ctx_.Cookie(store_.Name())) {
    if (auto values = store_.Decode(*cookie, CookieStore::Now())) values_ = std::move(*values);
  }
}

const std::string* Session::Get(std::string_view key) {
  Load();
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void Session::Set(std::string key, std::string value) {
  Load();
  values_.insert_or_assign(std::move(key), std::move(value));
}

void Session::Delete(std::string_view key) {
  Load();
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

std::expected<void, std::string> Session::Save() {
  Load();
  auto now = CookieStore::Now();
  auto value = store_.Encode(values_, now);
  if (!value) return std::unexpected(value.error());
  ctx_.SetCookie(store_.Name(), store_.SetCookieLine(*value, now));
  return {};
}

Filter SessionFilter(std::shared_ptr<const CookieStore> store) {
  return [store = std::move(store)](Context& ctx, Next next) -> boost::asio::awaitable<void> {
    Session session(ctx, *store);
    ctx.SetSession(&session);
    // Reset on the way out too, so nothing behind us keeps a dangling session.
    struct Detach {
      Context& ctx;
      ~Detach() { ctx.SetSession(nullptr); }
    } detach{ctx};
    co_await next();
  };
}

}  // namespace http
