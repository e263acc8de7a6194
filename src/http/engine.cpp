#include "http/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "http/client_ip.hpp"
#include "http/detail/connection.hpp"
#include "http/detail/core.hpp"
#include "http/listen_address.hpp"
#include "logger/logger.hpp"
#include "utils/cpu.hpp"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Engine::Impl {
  // Declared before the io_contexts: frames destroyed with them still deregister here.
  detail::Connections connections;
  detail::Core core;
  // One io_context per serving thread, each run by that thread alone, so that a
  // connection and everything it starts stay on one thread: `io` with the listener, and
  // the others, which outlive it because an accept pending there holds a socket of one.
  std::vector<std::unique_ptr<asio::io_context>> more;
  asio::io_context io{1};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  tcp::acceptor acceptor{io};
  uint64_t pick = 0x9e3779b97f4a7c15;  // the accept loop's own random state
  ThreadScope thread_scope;
  unsigned threads = 0;
  std::size_t max_connections = 0;  // resolved by Serve()
  std::size_t max_connections_per_client = 0;
  std::atomic<bool> stopping{false};
  std::string failure;  // the listener's error, written by the accept loop only

  asio::awaitable<void> AcceptLoop();
  // The context the next connection goes to.
  asio::io_context& NextContext();
  void RunThread(asio::io_context& context);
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
  bool at_cap = false;    // warned once per stretch at the cap
  bool at_share = false;  // the same for a client at its share
  for (;;) {
    // Each context has one thread, so a connection needs no strand of its own.
    auto [ec, socket] =
        co_await acceptor.async_accept(NextContext(), asio::as_tuple(asio::use_awaitable));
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
    conn->peer = conn->socket.remote_endpoint(ignored);
    // A trusted proxy carries many clients and is bounded by the cap alone.
    const std::string client = core.trusted_proxies.Contains(conn->peer.address())
                                   ? std::string()
                                   : ClientAddressGroup(CanonicalAddress(conn->peer.address()));
    auto id = connections.TryAdd(conn, max_connections, client, max_connections_per_client);
    if (!id) {
      // Closed at once: a connection left waiting in the backlog would only time out.
      if (id.error() == detail::Connections::Refusal::AtCap) {
        if (!at_cap) LOG_WARNF("http: {} connections open; new ones are closed", max_connections);
        at_cap = true;
      } else {
        if (!at_share)
          LOG_WARNF("http: {} holds {} connections, its share; its new ones are closed", client,
                    max_connections_per_client);
        at_share = true;
      }
      conn->socket.close(ignored);
      continue;
    }
    at_cap = at_share = false;
    conn->id = *id;
    conn->socket.set_option(tcp::no_delay(true), ignored);
    auto executor = conn->socket.get_executor();
    asio::co_spawn(executor, detail::ServeConnection(std::move(conn), core, connections),
                   asio::detached);
  }
}

asio::io_context& Engine::Impl::NextContext() {
  if (more.empty()) return io;
  // Drawn at random rather than in turn: a client that opens its connections in a fixed
  // pattern (a login, then its socket) would otherwise put all its sockets on one thread.
  pick ^= pick << 13;
  pick ^= pick >> 7;
  pick ^= pick << 17;
  const std::size_t i = pick % (more.size() + 1);
  return i == 0 ? io : *more[i - 1];
}

void Engine::Impl::RunThread(asio::io_context& context) {
  auto scope = thread_scope ? thread_scope(context) : nullptr;
  context.run();
  // Still on the thread, with the context alive: what the scope holds ends here.
  scope.reset();
}

void Engine::Impl::StopAll() {
  if (stopping.exchange(true)) return;
  // Close the listener, then every connection, then end run() so that foreign work
  // left on the io_context cannot keep Serve() from returning.
  asio::post(acceptor.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    connections.CloseAll([this] {
      io.stop();
      for (auto& context : more) context->stop();
    });
  });
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {
  impl_->core.trusted_proxies = TrustedProxies::Parse(DefaultTrustedProxies()).value();
}
Engine::~Engine() = default;

void Engine::Use(Filter filter) { impl_->core.filters.push_back(std::move(filter)); }

RouterGroup Engine::Group(std::string prefix) {
  return RouterGroup(impl_->core.router, std::move(prefix));
}

void Engine::Handle(std::string_view method, std::string path, Handler handler) {
  impl_->core.router.Add(method, std::move(path), std::move(handler));
}

void Engine::SetThreads(unsigned threads) { impl_->threads = threads; }

void Engine::SetThreadScope(ThreadScope scope) { impl_->thread_scope = std::move(scope); }

void Engine::SetLimits(const Limits& limits) { impl_->core.limits = limits; }

void Engine::AllowBody(std::string path, std::uint64_t bytes) {
  impl_->core.body_limits[std::move(path)] = bytes;
}

void Engine::SetTrustedProxies(TrustedProxies trusted) {
  impl_->core.trusted_proxies = std::move(trusted);
}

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
  unsigned n = impl_->threads ? impl_->threads : utils::UsableCores();
  impl_->threads = n;
  const auto& limits = impl_->core.limits;
  impl_->max_connections =
      limits.max_connections ? limits.max_connections : DefaultMaxConnections();
  impl_->max_connections_per_client = limits.max_connections_per_client
                                          ? limits.max_connections_per_client
                                          : DefaultMaxConnectionsPerClient(impl_->max_connections);
  impl_->core.sockets.SetMax(limits.max_sockets ? limits.max_sockets
                                                : DefaultMaxSockets(impl_->max_connections));
  auto& impl = *impl_;
  impl.keep_running.push_back(asio::make_work_guard(impl.io));
  for (unsigned i = 1; i < n; ++i) {
    impl.more.push_back(std::make_unique<asio::io_context>(1));
    impl.keep_running.push_back(asio::make_work_guard(*impl.more.back()));
  }
  asio::co_spawn(impl.acceptor.get_executor(), impl.AcceptLoop(), asio::detached);
  std::vector<std::jthread> pool;
  for (auto& context : impl.more)
    pool.emplace_back([&impl, c = context.get()] { impl.RunThread(*c); });
  impl.RunThread(impl.io);
  pool.clear();
  if (!impl_->failure.empty()) return std::unexpected(impl_->failure);
  return {};
}

void Engine::Stop() { impl_->StopAll(); }

asio::io_context& Engine::Io() { return impl_->io; }

}  // namespace http
