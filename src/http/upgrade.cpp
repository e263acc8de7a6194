/*
 * Moves the socket of a WebSocket handshake out of the exchange, together with its slot and a copy
 * of the request; both refusals return before the exchange is changed, so the handler can still
 * answer on it.
 */
#include "http/upgrade.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include "http/context.hpp"
#include "http/detail/exchange.hpp"
#include "http/detail/socket_slots.hpp"

namespace http {

std::expected<UpgradeSocket, UpgradeRefusal> TakeUpgrade(Context& ctx) {
  auto& ex = ctx.Exchange();
  if (ex.upgraded || !ex.socket || !boost::beast::websocket::is_upgrade(ex.request))
    return std::unexpected(UpgradeRefusal::NotUpgrade);
  std::shared_ptr<void> slot;
  if (ex.sockets) {
    slot = ex.sockets->TryTake();
    if (!slot) return std::unexpected(UpgradeRefusal::TooManySockets);
  }
  // From here a second call gets NotUpgrade.
  ex.upgraded = true;
  boost::system::error_code ignored;
  ex.socket->non_blocking(false, ignored);  // the engine's own mode, not the new owner's
  return UpgradeSocket{boost::beast::tcp_stream(std::move(*ex.socket)), ex.request,
                       std::move(slot)};
}

}  // namespace http
