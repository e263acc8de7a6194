/*
 * Builds the chat handler from the parts its endpoints share.
 */
#include "handler/chat_handler.hpp"

#include "store/mysql/mysql.hpp"

namespace handler {

// The shared state and the service are held by reference and must outlive the handler; the
// database is held by shared ownership, so the handler keeps it alive.
ChatHandler::ChatHandler(const types::AppConfig& config, chat::Registry& registry,
                         shared_state::SharedState& shared, chat::ChatService& service,
                         std::shared_ptr<store::Mysql> db)
    : BaseHandler{registry, config}, shared_(shared), service_(service), db_(std::move(db)) {}

std::unique_ptr<ChatHandler> NewChatHandler(const types::AppConfig& config,
                                            chat::Registry& registry,
                                            shared_state::SharedState& shared,
                                            chat::ChatService& service,
                                            std::shared_ptr<store::Mysql> db) {
  return std::make_unique<ChatHandler>(config, registry, shared, service, std::move(db));
}

}  // namespace handler
