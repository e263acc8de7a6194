#pragma once
// A server-side WsClient and a plain WebSocket client joined over loopback. The server
// side runs on an io_context of its own threads; the client side is driven with
// blocking calls from the test thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/ws_client.hpp"

namespace wstest {

struct PeerFrame {
  bool ok = false;
  bool binary = false;
  std::string bytes;
  std::string error;  // when !ok
};

class Loopback {
 public:
  explicit Loopback(unsigned threads = 2);
  ~Loopback();

  // Runs a coroutine on the server side's strand and waits for its result.
  template <class T>
  T Run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(server->Executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  PeerFrame Read();  // next message at the browser end
  void WriteText(const std::string& text);
  void WriteBinary(const std::string& bytes);

  std::shared_ptr<WsClient> server;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& peer() { return *peer_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  boost::asio::io_context peer_io_;
  std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> peer_;
};

}  // namespace wstest
