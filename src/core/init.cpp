/*
 * Seeds the role table at start-up: counts the rows, then inserts the default list through the
 * service inside one transaction. The row count is the sole test for seeding, so deleting one
 * default role does not bring it back.
 */
#include "core/init.hpp"

#include "core/default_roles.hpp"
#include "service/chat_role_service.hpp"

namespace core {

boost::asio::awaitable<std::expected<void, std::string>> InitChatRoles(
    service::ChatRoleService& service) {
  auto rows = co_await service.DB->Count<model::ChatRole>();
  if (!rows) co_return std::unexpected(std::move(rows.error().message));
  if (*rows > 0) co_return std::expected<void, std::string>{};

  auto tx = co_await service.DB->Begin();
  if (!tx) co_return std::expected<void, std::string>{};
  auto roles = getDefaultChatRole();
  int64_t sort = 0;
  for (auto& role : roles) {
    // Numbering starts at 1 and follows the list, so the first role gets 1.
    role.Sort = ++sort;
    auto created = co_await service.Create(std::move(role), &*tx);
    if (!created) {
      // Nothing of the set stays: a partial catalogue would block every later seeding.
      (void)co_await tx->Rollback();
      co_return std::expected<void, std::string>{};
    }
  }
  (void)co_await tx->Commit();
  co_return std::expected<void, std::string>{};
}

}  // namespace core
