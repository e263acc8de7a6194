#include "handler/chat_handler.hpp"
#include "utils/resp/resp.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::List(http::Context& ctx) {
  resp::ERROR(ctx, "not implemented");
  co_return;
}

boost::asio::awaitable<void> ChatHandler::Update(http::Context& ctx) {
  resp::ERROR(ctx, "not implemented");
  co_return;
}

boost::asio::awaitable<void> ChatHandler::Remove(http::Context& ctx) {
  resp::ERROR(ctx, "not implemented");
  co_return;
}

}  // namespace handler
