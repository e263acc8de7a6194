/*
 * Builds the chat service from a server's shared parts and then the handler that refers to it.
 */
#include "support/chat_stack.hpp"

#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"

namespace testkit {

ChatStack NewChatStack(core::AppServer& app, std::shared_ptr<store::Mysql> db) {
  ChatStack stack;
  stack.service = std::make_unique<chat::ChatService>(
      chat::ChatService::Parts{app.Chats, *app.Shared->contexts, app.Upstream, *db,
                               static_cast<std::size_t>(app.AppConfig.Chat.MaxPromptBytes)},
      shared_state::SessionFinder(*app.Shared->sessions),
      chat::UpstreamDeadlines(app.AppConfig.Upstream));
  // The pointer is moved only here; moved any earlier, it would be null when the service's parts
  // dereference it.
  stack.handler =
      handler::NewChatHandler(app.AppConfig, app.Chats, *app.Shared, *stack.service, std::move(db));
  return stack;
}

}  // namespace testkit
