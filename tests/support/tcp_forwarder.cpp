#include "support/tcp_forwarder.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <optional>
#include <set>
#include <thread>

namespace testkit {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Pair {
  explicit Pair(tcp::socket client)
      : client(std::move(client)), server(this->client.get_executor()) {}
  void Close() {
    boost::system::error_code ignored;
    client.close(ignored);
    server.close(ignored);
  }
  tcp::socket client;
  tcp::socket server;
};

}  // namespace

struct TcpForwarder::Impl {
  Impl(const std::string& host, uint16_t port, const std::string& source_host)
      : target(asio::ip::make_address(host), port),
        source(source_host.empty() ? std::optional<asio::ip::address>()
                                   : asio::ip::make_address(source_host)),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::awaitable<void> Pump(std::shared_ptr<Pair> pair, tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> buffer;
    while (true) {
      auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
      if (read_error) break;
      auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer, n), kTuple);
      if (write_error) break;
    }
    pair->Close();
    pairs.erase(pair);
  }

  asio::awaitable<void> Relay(std::shared_ptr<Pair> pair) {
    if (source) {
      boost::system::error_code bind_error;
      pair->server.open(target.protocol(), bind_error);
      if (!bind_error) pair->server.bind(tcp::endpoint(*source, 0), bind_error);
      if (bind_error) {
        pair->Close();
        pairs.erase(pair);
        co_return;
      }
    }
    auto [ec] = co_await pair->server.async_connect(target, kTuple);
    if (ec || !pairs.contains(pair)) {
      pair->Close();
      pairs.erase(pair);
      co_return;
    }
    asio::co_spawn(io, Pump(pair, pair->client, pair->server), asio::detached);
    asio::co_spawn(io, Pump(pair, pair->server, pair->client), asio::detached);
  }

  asio::awaitable<void> Accept() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      if (cut) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto pair = std::make_shared<Pair>(std::move(socket));
      pairs.insert(pair);
      asio::co_spawn(io, Relay(pair), asio::detached);
    }
  }

  // Runs `f` on the relay's thread and waits for it.
  template <class F>
  void OnRelay(F f) {
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void CloseAll() {
    for (const auto& pair : pairs) pair->Close();
    pairs.clear();
  }

  asio::io_context io;
  tcp::endpoint target;
  std::optional<asio::ip::address> source;
  tcp::acceptor acceptor;
  std::set<std::shared_ptr<Pair>> pairs;  // touched on the relay's thread only
  bool cut = false;
  std::thread thread;
};

TcpForwarder::TcpForwarder(const std::string& target_host, uint16_t target_port,
                           const std::string& source_host)
    : impl_(std::make_unique<Impl>(target_host, target_port, source_host)) {
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TcpForwarder::~TcpForwarder() {
  impl_->OnRelay([this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->CloseAll();
  });
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t TcpForwarder::Port() const { return impl_->acceptor.local_endpoint().port(); }

void TcpForwarder::Cut() {
  impl_->OnRelay([this] {
    impl_->cut = true;
    impl_->CloseAll();
  });
}

void TcpForwarder::Restore() {
  impl_->OnRelay([this] { impl_->cut = false; });
}

}  // namespace testkit
