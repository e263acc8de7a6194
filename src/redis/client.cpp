/*
 * Lets a coroutine await a command that a connection carries out on its own strand. The client
 * starts the connection when built and stops it when destroyed; handlers still under way share the
 * connection, so it can outlive the client.
 */
#include "redis/client.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "redis/connection.hpp"

namespace redis {

namespace {

struct SubmitCommand {
  std::shared_ptr<Connection> connection;

  template <class Handler>
  void operator()(Handler&& handler, std::vector<std::string> args) const {
    // Taken before the handler is moved away: the result is posted to this executor, so the
    // coroutine resumes there and not on the connection's strand.
    auto executor = boost::asio::get_associated_executor(handler);
    connection->Submit(std::move(args), std::move(executor),
                       Connection::Handler(std::forward<Handler>(handler)));
  }
};

}  // namespace

Client::Client(boost::asio::any_io_executor executor, Options options)
    : connection_(std::make_shared<Connection>(std::move(executor), std::move(options))) {
  connection_->Start();
}

Client::~Client() { connection_->Stop(); }

bool Client::Connected() const { return connection_->Ready(); }

// Not a coroutine itself: GCC 12 destroys a temporary initiation object twice when it is
// built inside a co_await.
boost::asio::awaitable<Result> Client::Command(std::vector<std::string> args) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      SubmitCommand{connection_}, boost::asio::use_awaitable, std::move(args));
}

}  // namespace redis
