/*
 * Lays a chat's stored model and instructions over the session and role the caller passes in,
 * changing those objects and not the database.
 */
#include "chat/chat_settings.hpp"

#include <vector>

#include "chat/services.hpp"
#include "logger/logger.hpp"
#include "store/mysql/mysql.hpp"
#include "types/message.hpp"
#include "utils/json.hpp"

namespace chat {

std::string InstructionsContext(std::string_view instructions) {
  const std::vector<types::Message> context{
      types::Message{.Role = "system", .Content = std::string(instructions)}};
  return wire::Encode(context);
}

boost::asio::awaitable<void> ApplyChatSettings(const Services& services,
                                               types::ChatSession& session, model::ChatRole& role) {
  // Matching the user too makes another user's chat count as not found.
  auto chat = co_await services.db.First<model::ChatItem>("chat_id = ? AND user_id = ?",
                                                          {session.ChatId, session.UserId});
  if (!chat) {
    if (!chat.error().not_found) LOG_WARN("chat settings not read: ", chat.error().message);
    co_return;
  }
  if (!chat->Model.empty()) session.Model = chat->Model;
  // Replaces the role's whole context rather than adding to it; empty instructions keep the role's
  // own.
  if (!chat->Instructions.empty()) role.Context = InstructionsContext(chat->Instructions);
}

}  // namespace chat
