/*
 * Turns a role's view form into a stored record and inserts that through the shared database
 * handle.
 */
#include "service/chat_role_service.hpp"

#include "utils/copy.hpp"

namespace service {

std::unique_ptr<ChatRoleService> NewChatRoleService(std::shared_ptr<store::Mysql> db) {
  return std::make_unique<ChatRoleService>(std::move(db));
}

boost::asio::awaitable<store::Result<void>> ChatRoleService::Create(vo::ChatRole role,
                                                                    store::Tx* tx) {
  model::ChatRole rec;
  CopyObject(role, rec);
  // Resolves to the template overload; the new id stays in rec.
  co_return co_await Create(rec, tx);
}

}  // namespace service
