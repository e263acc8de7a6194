#include "http/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "http/detail/connection.hpp"
#include "http/detail/core.hpp"
#include "http/listen_address.hpp"
#include "logger/logger.hpp"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Engine::Impl {
  // Declared before the io_context: frames destroyed with it still deregister here.
  detail::Connections connections;
  detail::Core core;
  asio::io_context io;
  tcp::acceptor acceptor{asio::make_strand(io)};
  unsigned threads = 0;
  std::size_t max_connections = 0;  // resolved by Serve()
  std::atomic<bool> stopping{false};
  std::string failure;  // the listener's error, written by the accept loop only

  asio::awaitable<void> AcceptLoop();
  void StopAll();
};

namespace {

// Errors after which accepting may work again a moment later.
bool Transient(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE;
}

}  // namespace

asio::awaitable<void> Engine::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(0);
  bool at_cap = false;  // warned once per stretch at the cap
  for (;;) {
    // One thread needs no strands: everything already runs in order.
    asio::any_io_executor executor = threads == 1 ? asio::any_io_executor(io.get_executor())
                                                  : asio::any_io_executor(asio::make_strand(io));
    auto [ec, socket] =
        co_await acceptor.async_accept(executor, asio::as_tuple(asio::use_awaitable));
    if (stopping) co_return;
    if (ec) {
      if (Transient(ec)) {
        backoff = std::min(backoff == backoff.zero() ? std::chrono::milliseconds(5) : backoff * 2,
                           std::chrono::milliseconds(1000));
        asio::steady_timer wait(io, backoff);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      failure = "accept: " + ec.message();
      StopAll();
      co_return;
    }
    backoff = backoff.zero();
    boost::system::error_code ignored;
    auto conn = std::make_shared<detail::Connection>(std::move(socket));
    auto id = connections.TryAdd(conn, max_connections);
    if (!id) {
      // Closed at once: a connection left waiting in the backlog would only time out.
      if (!at_cap) LOG_WARNF("http: {} connections open; new ones are closed", max_connections);
      at_cap = true;
      conn->socket.close(ignored);
      continue;
    }
    at_cap = false;
    conn->id = *id;
    conn->socket.set_option(tcp::no_delay(true), ignored);
    conn->peer = conn->socket.remote_endpoint(ignored);
    auto strand = conn->socket.get_executor();
    asio::co_spawn(strand, detail::ServeConnection(std::move(conn), core, connections),
                   asio::detached);
  }
}

void Engine::Impl::StopAll() {
  if (stopping.exchange(true)) return;
  // Close the listener, then every connection, then end run() so that foreign work
  // left on the io_context cannot keep Serve() from returning.
  asio::post(acceptor.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    connections.CloseAll([this] { io.stop(); });
  });
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

void Engine::Use(Filter filter) { impl_->core.filters.push_back(std::move(filter)); }

RouterGroup Engine::Group(std::string prefix) {
  return RouterGroup(impl_->core.router, std::move(prefix));
}

void Engine::Handle(std::string_view method, std::string path, Handler handler) {
  impl_->core.router.Add(method, std::move(path), std::move(handler));
}

void Engine::SetThreads(unsigned threads) { impl_->threads = threads; }

void Engine::SetLimits(const Limits& limits) { impl_->core.limits = limits; }

std::expected<void, std::string> Engine::Listen(std::string_view address) {
  auto endpoint = ResolveListenAddress(address);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto fail = [&](const char* what, const boost::system::error_code& ec) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return std::unexpected(fmt::format("listen tcp {}: {}: {}", address, what, ec.message()));
  };
  auto& acceptor = impl_->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint->endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (endpoint->dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(endpoint->endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return {};
}

uint16_t Engine::Port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::expected<void, std::string> Engine::Serve() {
  if (!impl_->acceptor.is_open()) return std::unexpected("http: the engine is not listening");
  unsigned n = impl_->threads ? impl_->threads : std::max(1u, std::thread::hardware_concurrency());
  impl_->threads = n;
  auto cap = impl_->core.limits.max_connections;
  impl_->max_connections = cap ? cap : DefaultMaxConnections();
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->AcceptLoop(), asio::detached);
  std::vector<std::jthread> pool;
  for (unsigned i = 1; i < n; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  pool.clear();
  if (!impl_->failure.empty()) return std::unexpected(impl_->failure);
  return {};
}

void Engine::Stop() { impl_->StopAll(); }

asio::io_context& Engine::Io() { return impl_->io; }

}  // namespace http
