#include "handler/chat_handler.hpp"
#include "utils/resp/resp.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::Tokens(http::Context& ctx) {
  resp::ERROR(ctx, "not implemented");
  co_return;
}

boost::asio::awaitable<void> ChatHandler::StopGenerate(http::Context& ctx) {
  resp::ERROR(ctx, "not implemented");
  co_return;
}

}  // namespace handler
