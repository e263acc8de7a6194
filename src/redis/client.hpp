#pragma once
// The Redis client of one process: a connection for commands, kept up by itself.
// Commands are awaited; every failure (no connection, no answer in time, the server's
// error reply) comes back as a value.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "redis/error.hpp"
#include "redis/options.hpp"

namespace redis {

class Connection;

// A command's words, built before a co_await (GCC 12 mishandles braced lists of string
// literals that live across one).
template <class... Words>
std::vector<std::string> Args(Words&&... words) {
  std::vector<std::string> args;
  args.reserve(sizeof...(words));
  (args.emplace_back(std::forward<Words>(words)), ...);
  return args;
}

class Client {
 public:
  // Starts connecting at once, on a strand of `executor`.
  Client(boost::asio::any_io_executor executor, Options options);
  ~Client();  // fails what still waits
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One command, its arguments sent as they are (binary safe).
  boost::asio::awaitable<Result> Command(std::vector<std::string> args);

  bool Connected() const;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace redis
