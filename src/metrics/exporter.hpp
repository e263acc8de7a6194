#pragma once
// The scrape listener: "GET /metrics" on an address of its own, nothing else. It runs on an
// event loop it is given, on one strand; a scrape is small and rare.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// A gauge read when a scrape asks, e.g. from the database. At most one read of it runs at a
// time; a scrape waits for it a bounded time and otherwise leaves the value out.
struct Sampler {
  std::string name;
  std::string help;
  std::function<boost::asio::awaitable<std::optional<double>>()> read;
};

struct ExporterOptions {
  std::chrono::milliseconds sample_wait{2000};
  std::chrono::milliseconds idle_timeout{60000};  // between two requests of a connection
  std::chrono::milliseconds io_timeout{10000};    // to read a request, or to send an answer
  std::size_t max_connections = 16;
};

class Exporter {
 public:
  struct State;

  // Binds `endpoint` (`address` names it in errors) and serves from then on, while `io`
  // runs. An IPv6 wildcard with `dual_stack` also takes IPv4 peers.
  static std::expected<std::unique_ptr<Exporter>, std::string> Start(
      boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, bool dual_stack,
      std::string_view address, std::vector<Sampler> samplers, ExporterOptions options = {});

  explicit Exporter(std::shared_ptr<State> state);
  // Closes the listener and the open connections. Must go before the io_context does.
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  uint16_t Port() const { return port_; }

 private:
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace metrics
