/*
 * Ties a listening connection to the lifetime of its owner: construction starts it, destruction
 * stops it.
 */
#include "redis/subscriber.hpp"

#include "redis/connection.hpp"

namespace redis {

Subscriber::Subscriber(boost::asio::any_io_executor executor, Options options,
                       std::vector<std::string> channels, Handler on_message)
    : connection_(std::make_shared<Connection>(std::move(executor), std::move(options),
                                               std::move(channels), std::move(on_message))) {
  connection_->Start();
}

// The connection is shared, so releasing this pointer would not end it while something else still
// held it.
Subscriber::~Subscriber() { connection_->Stop(); }

bool Subscriber::Subscribed() const { return connection_->Ready(); }

}  // namespace redis
