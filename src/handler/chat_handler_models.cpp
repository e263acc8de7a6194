#include "chat/upstream_models.hpp"
#include "handler/admin_mark.hpp"
#include "handler/chat_handler.hpp"
#include "handler/resp.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::UpstreamModels(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  auto models = co_await chat::ListUpstreamModels(*db_, upstream_settings_, *upstream_);
  if (!models) {
    resp::ERROR(ctx, models.error());
    co_return;
  }
  resp::SUCCESS(ctx, *models);
}

}  // namespace handler
