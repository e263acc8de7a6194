#pragma once
// One accepted connection and the set of open ones that Stop() closes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace http::detail {

struct Core;

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
  uint64_t id = 0;
};

class Connections {
 public:
  uint64_t Add(const std::shared_ptr<Connection>& c);
  void Remove(uint64_t id);
  // Closes every registered socket on its own strand, then runs done (once, on the
  // thread of the last close).
  void CloseAll(std::function<void()> done);

 private:
  std::mutex lock_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> open_;
};

// Reads requests, dispatches them and writes the answers until the peer or an
// answer ends the connection, or the socket is handed over for an upgrade.
boost::asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn, const Core& core,
                                             Connections& registry);

}  // namespace http::detail
