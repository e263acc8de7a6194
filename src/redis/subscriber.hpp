#pragma once
// A connection that listens to channels of the Redis server, subscribing again after
// every new connection. Messages sent while it was away are lost, as Redis pub/sub is.
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "redis/options.hpp"

namespace redis {

class Connection;

class Subscriber {
 public:
  // Called on the subscriber's own strand; it must not block.
  using Handler = std::function<void(std::string_view channel, std::string_view message)>;

  Subscriber(boost::asio::any_io_executor executor, Options options,
             std::vector<std::string> channels, Handler on_message);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Connected with every channel subscribed.
  bool Subscribed() const;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace redis
