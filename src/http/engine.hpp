#pragma once
// The HTTP engine: a listener, a router and a filter chain served by a pool of threads,
// each running an io_context of its own; connections are spread over them at random and
// every connection is one coroutine that stays on its thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/filter.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "http/trusted_proxies.hpp"

namespace boost::asio {
class io_context;
}

namespace http {

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Filters run in the order added, for every request, also one that matches no route.
  void Use(Filter filter);
  RouterGroup Group(std::string prefix);
  void Handle(std::string_view method, std::string path, Handler handler);

  // Threads that serve; 0 (the default) means one per core.
  void SetThreads(unsigned threads);
  // Runs on every serving thread before it serves, given that thread's context; what it
  // returns is dropped on the same thread once serving ends. Set before Serve().
  using ThreadScope = std::function<std::shared_ptr<void>(boost::asio::io_context&)>;
  void SetThreadScope(ThreadScope scope);
  // Deadlines and the connection cap; set before Serve().
  void SetLimits(const Limits& limits);
  // Lets requests to this path carry bodies of up to `bytes`; set before Serve().
  void AllowBody(std::string path, std::uint64_t bytes);
  // The proxies whose forwarding headers name the client, and whose connections count
  // against no client's share; set before Serve(). Without it, loopback.
  void SetTrustedProxies(TrustedProxies trusted);
  // Binds "host:port" (empty host: every interface) without serving yet.
  std::expected<void, std::string> Listen(std::string_view address);
  uint16_t Port() const;
  // Serves until the listener fails (its error) or Stop() is called (a value).
  std::expected<void, std::string> Serve();
  // Stops accepting and closes every open connection; Serve() then returns. Safe from
  // any thread, e.g. a signal_set handler; not from a raw signal handler.
  void Stop();

  // The first serving thread's context, which also holds the listener.
  boost::asio::io_context& Io();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
