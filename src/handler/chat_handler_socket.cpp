#include "handler/chat_handler.hpp"
#include "utils/resp/resp.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::ChatHandle(http::Context& ctx) {
  resp::ERROR(ctx, "not implemented");
  co_return;
}

}  // namespace handler
