/*
 * Moves the connection of a WebSocket upgrade request out of the exchange, at most once: the
 * upgraded flag makes a second call return nullopt.
 */
#include "http/upgrade.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include "http/context.hpp"
#include "http/detail/exchange.hpp"

namespace http {

std::optional<UpgradeSocket> TakeUpgrade(Context& ctx) {
  auto& ex = ctx.Exchange();
  if (ex.upgraded || !ex.socket || !boost::beast::websocket::is_upgrade(ex.request))
    return std::nullopt;
  ex.upgraded = true;
  boost::system::error_code ignored;
  ex.socket->non_blocking(false, ignored);  // the engine's own mode, not the new owner's
  // The socket is moved, the request copied.
  return UpgradeSocket{boost::beast::tcp_stream(std::move(*ex.socket)), ex.request};
}

}  // namespace http
