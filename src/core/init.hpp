#pragma once
// Start-up seeding of the chat roles.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

namespace service {
class ChatRoleService;
}

namespace core {

// Fills an empty role table with the default roles, in one transaction; a table holding any
// row is left alone. Fails only when the table cannot be read: a refused insert rolls the
// whole seeding back and start-up goes on with an empty table (the next start tries again).
// At start-up: store::RunSync(core::InitChatRoles(service)).
boost::asio::awaitable<std::expected<void, std::string>> InitChatRoles(
    service::ChatRoleService& service);

}  // namespace core
