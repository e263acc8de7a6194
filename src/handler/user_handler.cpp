/*
 * Sets up the account handler's shared dependencies and turns a login reply into JSON text.
 */
#include "handler/user_handler.hpp"

#include "store/mysql/mysql.hpp"
#include "utils/json.hpp"
#include "utils/region/searcher.hpp"

namespace handler {

// server_chat_config and shared are kept by reference and must outlive the handler; searcher may
// be null, and Login then records an empty login place.
UserHandler::UserHandler(const types::AppConfig& config, chat::Registry& registry,
                         shared_state::SharedState& shared,
                         const types::ChatConfig& server_chat_config,
                         std::shared_ptr<store::Mysql> db,
                         std::shared_ptr<const utils::RegionSearcher> searcher)
    : BaseHandler{registry, config},
      server_chat_config_(server_chat_config),
      db_(std::move(db)),
      searcher_(std::move(searcher)),
      shared_(shared) {}

std::expected<std::string, std::string> UserHandler::EncodeLoginReply(
    const LoginReply& reply) const {
  return wire::TryEncode(reply);
}

}  // namespace handler
