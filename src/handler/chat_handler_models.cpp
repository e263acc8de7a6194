/*
 * Answers an administrator's requests for model lists: one passes on what the chat service
 * reports, the other hands it a provider taken from the request body. Either way the service's own
 * error text goes to the client.
 */
#include "chat/chat_service.hpp"
#include "chat/provider/providers.hpp"
#include "handler/admin_mark.hpp"
#include "handler/chat_handler.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "types/texts.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::UpstreamModels(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  auto models = co_await service_.UpstreamModels();
  if (!models) {
    resp::ERROR(ctx, models.error());
    co_return;
  }
  resp::SUCCESS(ctx, *models);
}

boost::asio::awaitable<void> ChatHandler::ProviderModels(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  types::Provider provider;
  if (!http::BindJSON(ctx, provider)) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  // A provider being written need not name its models yet to be checked.
  if (auto checked = chat::provider::CheckAddress(provider); !checked) {
    resp::ERROR(ctx, std::string(types::text::kBadProvidersPrefix) + checked.error());
    co_return;
  }
  // The service is asked about the provider only once its address has passed the check.
  auto models = co_await service_.ProviderModels(std::move(provider));
  if (!models) {
    resp::ERROR(ctx, models.error());
    co_return;
  }
  resp::SUCCESS(ctx, *models);
}

}  // namespace handler
