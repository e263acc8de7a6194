#include "chat/chat_service.hpp"
#include "handler/admin_mark.hpp"
#include "handler/chat_handler.hpp"
#include "handler/resp.hpp"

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

}  // namespace handler
