#pragma once
// The administrator's actions on the key pool and on accounts: keys listed with their use,
// disabled, enabled and removed; accounts disabled, enabled, given calls and an expiry.
// Every route needs the administrator mark; each change is a POST, so the cross-site
// filter stands before it.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "handler/base_handler.hpp"
#include "http/context.hpp"
#include "http/engine.hpp"

namespace store {
class Mysql;
}

namespace handler {

class AdminOpsHandler : public BaseHandler {
 public:
  AdminOpsHandler(const types::AppConfig& config, chat::Registry& registry,
                  std::shared_ptr<store::Mysql> db)
      : BaseHandler{registry, config}, db_(std::move(db)) {}

  // GET page, page_size: every stored key, masked, by id, with "enabled" and "uses".
  boost::asio::awaitable<void> KeyList(http::Context& ctx);
  // POST {"id"}: the row is deleted.
  boost::asio::awaitable<void> KeyRemove(http::Context& ctx);
  // POST {"id", "enabled"}: a disabled key stays stored but is never chosen.
  boost::asio::awaitable<void> KeyEnable(http::Context& ctx);
  // POST {"id", "status"}: a disabled account's next prompt is refused.
  boost::asio::awaitable<void> UserStatus(http::Context& ctx);
  // POST {"id", "add"}: calls added (or taken away, not below 0).
  boost::asio::awaitable<void> UserCalls(http::Context& ctx);
  // POST {"id", "expired_time"}: Unix seconds, 0 for never.
  boost::asio::awaitable<void> UserExpiry(http::Context& ctx);

  std::shared_ptr<store::Mysql> db_;
};

void RegisterAdminOpsRoutes(http::Engine& engine, AdminOpsHandler& h);

}  // namespace handler
