/*
 * Serves the metrics text on a listener of its own, with all work on one strand of the given
 * io_context. Start opens the listener and spawns AcceptLoop, which spawns a Serve for each
 * connection it keeps; Serve reads a request, lets Answer build the reply and repeats while the
 * connection is kept alive. For /metrics, ReadSamplers first runs the samplers and waits a limited
 * time for them. The coroutines hold shared pointers to one State, so it can outlive the Exporter,
 * whose destructor marks it closed and wakes them so that they end.
 */
#include "metrics/exporter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <unordered_map>

#include "logger/logger.hpp"
#include "metrics/catalogue.hpp"

namespace metrics {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// Errors come back as a value in the tuple and not as an exception, so a timeout or a cancelled
// timer is handled in the ordinary flow.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Everything here is touched on the strand only.
struct Exporter::State {
  struct Sampled {
    bool in_flight = false;
    std::optional<double> value;
    std::chrono::steady_clock::time_point at{};  // when the last read ended
  };

  State(asio::io_context& io, std::vector<Sampler> s, ExporterOptions o)
      : io(io),
        strand(asio::make_strand(io)),
        acceptor(strand),
        samplers(std::move(s)),
        sampled(samplers.size()),
        options(o) {}

  asio::io_context& io;
  Strand strand;
  tcp::acceptor acceptor;
  std::vector<Sampler> samplers;
  std::vector<Sampled> sampled;
  ExporterOptions options;
  bool closed = false;
  uint64_t next_id = 1;
  // Weak, so the map does not keep a stream alive: Serve owns it and erases the entry when it
  // ends.
  std::unordered_map<uint64_t, std::weak_ptr<beast::tcp_stream>> open;
  std::vector<asio::steady_timer*> waiting;  // scrapes waiting for a read to end
};

namespace {

using State = Exporter::State;

// Stores the outcome of one sampler and wakes the waiting scrapes. A std::exception leaves the
// value empty but still clears in_flight, without which this sampler would not be started again.
asio::awaitable<void> Sample(std::shared_ptr<State> s, std::size_t i) {
  std::optional<double> value;
  try {
    value = co_await s->samplers[i].read();
  } catch (const std::exception& e) {
    LOG_WARN("metrics: reading ", s->samplers[i].name, " failed: ", e.what());
  }
  auto& sampled = s->sampled[i];
  sampled.value = value;
  sampled.at = std::chrono::steady_clock::now();
  sampled.in_flight = false;
  for (auto* timer : s->waiting) timer->cancel();
}

// The readings of this scrape: each started now, or already under way, and waited for.
asio::awaitable<std::vector<Reading>> ReadSamplers(std::shared_ptr<State> s) {
  const auto asked = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < s->samplers.size(); ++i) {
    // A slow read left from an earlier scrape is joined, not started twice, so a sampler has at
    // most one read under way.
    if (s->sampled[i].in_flight) continue;
    s->sampled[i].in_flight = true;
    asio::co_spawn(s->strand, Sample(s, i), asio::detached);
  }
  asio::steady_timer timer(s->strand, s->options.sample_wait);
  s->waiting.push_back(&timer);
  // Declared after the timer, so it runs before the timer is destroyed and nobody can cancel a
  // dead one through the list.
  struct Unlist {
    State& s;
    asio::steady_timer* t;
    ~Unlist() { std::erase(s.waiting, t); }
  } unlist{*s, &timer};
  auto pending = [&] {
    return std::ranges::any_of(s->sampled, [](const State::Sampled& x) { return x.in_flight; });
  };
  // A cancelled wait only means that some read ended, so the condition is tested again. Cancelling
  // leaves the timer's expiry alone, so the deadline stays the same however often the loop wakes.
  while (pending() && !s->closed &&
         std::chrono::steady_clock::now() < asked + s->options.sample_wait)
    co_await timer.async_wait(kTuple);

  std::vector<Reading> readings;
  for (std::size_t i = 0; i < s->samplers.size(); ++i) {
    const auto& sampled = s->sampled[i];
    // Only a read that ended after this scrape asked counts. One still running gives nullopt, and
    // the older value kept in sampled is not shown in its place.
    const bool fresh = !sampled.in_flight && sampled.at >= asked;
    readings.push_back(
        Reading{s->samplers[i].name, s->samplers[i].help, fresh ? sampled.value : std::nullopt});
  }
  co_return readings;
}

// Without a '?' the search gives npos and the whole target is kept, so "/metrics" and
// "/metrics?x=1" both match.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

asio::awaitable<bhttp::response<bhttp::string_body>> Answer(
    std::shared_ptr<State> s, const bhttp::request<bhttp::empty_body>& req) {
  bhttp::response<bhttp::string_body> res;
  res.version(req.version());
  res.keep_alive(req.keep_alive());
  if (PathOf(req.target()) != "/metrics") {
    res.result(bhttp::status::not_found);
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "404 page not found";
  } else if (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head) {
    res.result(bhttp::status::method_not_allowed);
    res.set(bhttp::field::allow, "GET, HEAD");
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "405 method not allowed";
  } else {
    auto readings = co_await ReadSamplers(s);
    res.result(bhttp::status::ok);
    res.set(bhttp::field::content_type, kTextContentType);
    res.body() = RenderText(Process(), readings);
  }
  res.prepare_payload();
  // A HEAD answer announces the length of the body it leaves out.
  if (req.method() == bhttp::verb::head) res.body().clear();
  co_return res;
}

asio::awaitable<void> Serve(std::shared_ptr<State> s, std::shared_ptr<beast::tcp_stream> stream,
                            uint64_t id) {
  beast::flat_buffer buffer;
  try {
    for (bool first = true;; first = false) {
      // A parser takes one message only, so each request gets a new one; the buffer stays, as it
      // may already hold bytes of the next request.
      bhttp::request_parser<bhttp::empty_body> parser;
      parser.header_limit(16 * 1024);
      // The first request must arrive within io_timeout, a later one on a kept connection within
      // idle_timeout.
      stream->expires_after(first ? s->options.io_timeout : s->options.idle_timeout);
      auto [rec, read] = co_await bhttp::async_read(*stream, buffer, parser, kTuple);
      if (rec || s->closed) break;
      const auto& req = parser.get();
      auto res = co_await Answer(s, req);
      // Answer may have waited for samplers, and the Exporter may be gone by now.
      if (s->closed) break;
      stream->expires_after(s->options.io_timeout);
      bhttp::serializer<false, bhttp::string_body> out(res);
      if (req.method() == bhttp::verb::head) out.split(true);
      auto [wec, written] = req.method() == bhttp::verb::head
                                ? co_await bhttp::async_write_header(*stream, out, kTuple)
                                : co_await bhttp::async_write(*stream, out, kTuple);
      if (wec || !res.keep_alive()) break;
    }
  } catch (const std::exception& e) {
    LOG_WARN("metrics: a scrape failed: ", e.what());
  }
  // Frees the place that AcceptLoop counts against max_connections; a break and a caught exception
  // both lead here.
  s->open.erase(id);
  boost::system::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->socket().close(ignored);
}

asio::awaitable<void> AcceptLoop(std::shared_ptr<State> s) {
  for (;;) {
    // Passing the strand binds the new socket to it, so the work of Serve and the closing in the
    // destructor's handler do not overlap.
    auto [ec, socket] = co_await s->acceptor.async_accept(s->strand, kTuple);
    if (s->closed) co_return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than give up scraping.
      LOG_WARN("metrics: accept: ", ec.message());
      asio::steady_timer pause(s->strand, std::chrono::milliseconds(200));
      co_await pause.async_wait(kTuple);
      if (s->closed) co_return;
      continue;
    }
    boost::system::error_code ignored;
    if (s->open.size() >= s->options.max_connections) {
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    const uint64_t id = s->next_id++;
    s->open.emplace(id, stream);
    asio::co_spawn(s->strand, Serve(s, std::move(stream), id), asio::detached);
  }
}

}  // namespace

std::expected<std::unique_ptr<Exporter>, std::string> Exporter::Start(
    asio::io_context& io, const tcp::endpoint& endpoint, bool dual_stack, std::string_view address,
    std::vector<Sampler> samplers, ExporterOptions options) {
  auto state = std::make_shared<State>(io, std::move(samplers), options);
  auto fail = [&](const char* what, const boost::system::error_code& ec) {
    return std::unexpected(fmt::format("listen tcp {}: {}: {}", address, what, ec.message()));
  };
  auto& acceptor = state->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  auto exporter = std::make_unique<Exporter>(state);
  // Asked of the socket itself, so an endpoint with port 0 yields the port the system chose.
  exporter->port_ = acceptor.local_endpoint(ec).port();
  asio::co_spawn(state->strand, AcceptLoop(state), asio::detached);
  return exporter;
}

Exporter::Exporter(std::shared_ptr<State> state) : state_(std::move(state)) {}

Exporter::~Exporter() {
  // The lambda holds its own pointer, since State must last until the strand runs it. The flag is
  // set before anything is closed or cancelled, so the coroutines this wakes see it and end.
  auto close = [s = state_] {
    s->closed = true;
    boost::system::error_code ignored;
    s->acceptor.close(ignored);
    for (auto& [id, weak] : s->open)
      if (auto stream = weak.lock()) stream->socket().close(ignored);
    for (auto* timer : s->waiting) timer->cancel();
  };
  // A stopped loop runs nothing any more, so the listener is this thread's to close.
  if (state_->io.stopped())
    close();
  else
    asio::post(state_->strand, std::move(close));
}

}  // namespace metrics
