/*
 * Builds the chat handler from its dependencies. NewChatHandler makes the upstream client first
 * and returns the client's error, with no handler built, if that fails. The configuration,
 * registry, shared state and upstream settings are held by reference and must outlive the handler,
 * while the client is owned by it alone.
 */
#include "handler/chat_handler.hpp"

#include "chat/upstream/client.hpp"
#include "store/mysql/mysql.hpp"

namespace handler {

ChatHandler::ChatHandler(const types::AppConfig& config, chat::Registry& registry,
                         shared_state::SharedState& shared,
                         const chat::UpstreamSettings& upstream_settings,
                         std::shared_ptr<store::Mysql> db,
                         std::unique_ptr<chat::UpstreamClient> upstream)
    : BaseHandler{registry, config},
      shared_(shared),
      upstream_settings_(upstream_settings),
      db_(std::move(db)),
      upstream_(std::move(upstream)) {}

// Defaulted here because deleting the client needs the complete UpstreamClient type, which the
// header only declares.
ChatHandler::~ChatHandler() = default;

std::expected<std::unique_ptr<ChatHandler>, std::string> NewChatHandler(
    const types::AppConfig& config, chat::Registry& registry, shared_state::SharedState& shared,
    const chat::UpstreamSettings& upstream_settings, std::shared_ptr<store::Mysql> db) {
  const auto& limits = config.Upstream;
  // The configured numbers count seconds: a ConnectTimeout of 10 gives a limit of 10 s.
  auto upstream = chat::NewUpstreamClient({.connect = std::chrono::seconds(limits.ConnectTimeout),
                                           .header = std::chrono::seconds(limits.HeaderTimeout),
                                           .stall = std::chrono::seconds(limits.StallTimeout)});
  if (!upstream) return std::unexpected(upstream.error());
  return std::make_unique<ChatHandler>(config, registry, shared, upstream_settings, std::move(db),
                                       std::move(*upstream));
}

}  // namespace handler
