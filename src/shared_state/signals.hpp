#pragma once
// "Stop this chat" and "close this session's sockets": sent by the stop endpoint and by
// logout, acted on by whichever instance holds the chat's socket. One instance acts on
// its own; shared mode also carries the signal to every other instance through Redis.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "types/signal.hpp"

namespace shared_state {

using types::Signal;
using types::SignalReceiver;

class Signals {
 public:
  virtual ~Signals() = default;
  // The receiver of this instance acts at once, whatever becomes of the others; an error
  // means that the other instances may not have heard.
  virtual boost::asio::awaitable<std::expected<void, std::string>> Send(Signal signal) = 0;
};

std::unique_ptr<Signals> NewLocalSignals(SignalReceiver receiver);

}  // namespace shared_state
