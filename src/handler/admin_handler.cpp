/*
 * Checks an administrator's name and password against the configuration and keeps the result as a
 * mark in the cookie session. A sign-in passes the body check, then the throttle, then the
 * comparison; a mismatch is counted, while a match clears the count, remembers the address group
 * and saves the mark. The counts and remembered addresses live in attempts_, keyed by the name as
 * typed and the address group, so the calls on it must all use the same pair.
 */
#include "handler/admin_handler.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/describe/class.hpp>

#include "handler/login_guard.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "http/bind.hpp"
#include "http/client_ip.hpp"
#include "http/session.hpp"
#include "logger/logger.hpp"
#include "shared_state/login_attempts.hpp"
#include "types/texts.hpp"
#include "utils/login_throttle.hpp"
#include "utils/password.hpp"

namespace handler {
namespace {

struct AdminLogin {
  std::string Username;
  std::string Password;
};
BOOST_DESCRIBE_STRUCT(AdminLogin, (), (Username, Password))

// Equality that takes the same time wherever the texts differ, and whatever their
// lengths: the digests are compared instead of the texts.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

}  // namespace

boost::asio::awaitable<void> AdminHandler::Login(http::Context& ctx) {
  AdminLogin body;
  // The length limit stands before the throttle and the hashing, so an oversized password costs
  // neither a count nor a digest.
  if (!http::BindJSON(ctx, body) || body.Password.size() > utils::kMaxPasswordBytes) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  const std::string group = http::ClientAddressGroup(ctx.ClientIP());
  // The sign-in keeps no log of its own: the counters remember where it succeeded.
  KnownAddress known = [this, &body,
                        &group]() -> boost::asio::awaitable<std::expected<bool, std::string>> {
    auto is_known = co_await attempts_.Known(body.Username, group);
    if (!is_known) {
      LOG_ERROR("known sign-in addresses not read: ", is_known.error());
      co_return std::unexpected(std::string(kSessionsUnavailable));
    }
    co_return *is_known;
  };
  // Asked before the password is compared, so a refused attempt learns nothing about the
  // credentials. The callback refers to body and group, which live in this coroutine's frame
  // across the wait.
  if (!co_await MayTry(ctx, attempts_, body.Username, group, known)) co_return;
  const auto& manager = config_.Manager;
  bool user_ok = SameSecret(body.Username, manager.Username);
  bool password_ok = SameSecret(body.Password, manager.Password);
  // An empty configured password turns the sign-in off; without this test an empty password in the
  // body would match it. Both comparisons have run by now, and one answer covers a wrong name and
  // a wrong password.
  if (manager.Password.empty() || !(user_ok & password_ok)) {
    co_await CountFailure(attempts_, body.Username, group);
    resp::ERROR(ctx, types::text::kWrongPassword);
    co_return;
  }
  // The credentials are right by now: a failure to clear the count or to remember the address is
  // logged and does not refuse the sign-in.
  if (auto cleared = co_await attempts_.Succeeded(body.Username, group); !cleared)
    LOG_ERROR("login failures not cleared: ", cleared.error());
  if (auto remembered = co_await attempts_.Remember(body.Username, group); !remembered)
    LOG_ERROR("sign-in address not remembered: ", remembered.error());
  auto& session = ctx.GetSession();
  session.Set(std::string(kSessionAdmin), "1");
  if (auto saved = session.Save(); !saved) {
    // The mark goes again, so that no later save of this request's session carries it.
    session.Delete(kSessionAdmin);
    LOG_ERROR("Error for save session: ", saved.error());
    resp::ERROR(ctx, types::text::kSessionNotSaved);
    co_return;
  }
  resp::SUCCESS(ctx);
}

boost::asio::awaitable<void> AdminHandler::Logout(http::Context& ctx) {
  auto& session = ctx.GetSession();
  // Deletes this one key, so other values of the session are left alone.
  session.Delete(kSessionAdmin);
  if (auto saved = session.Save(); !saved) LOG_ERROR("Error for save session: ", saved.error());
  resp::SUCCESS(ctx);
  co_return;
}

}  // namespace handler
