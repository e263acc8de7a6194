/*
 * Ends TLS on loopback and relays the plain bytes to a target over TCP, with control over how the
 * answer is cut into records and how the connection ends. Accept makes a Pair for each client,
 * Relay does the handshake and then connects to the target, and Upward and Downward carry the two
 * directions. Whichever direction ends first closes both sockets, which ends the other. The set of
 * pairs lets the destructor close the connections still open.
 */
#include "support/tls_forwarder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <set>
#include <thread>

#include "support/self_signed.hpp"
#include "support/temp_dir.hpp"

namespace testkit {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Pair {
  Pair(tcp::socket client, ssl::context& context)
      : client(std::move(client), context), server(this->client.get_executor()) {}
  void Close() {
    boost::system::error_code ignored;
    // Closes the TCP socket under the TLS stream, so no close_notify is sent from here; operations
    // pending on either socket end with an error.
    client.lowest_layer().close(ignored);
    server.close(ignored);
  }
  ssl::stream<tcp::socket> client;
  tcp::socket server;
};

}  // namespace

struct TlsForwarder::Impl {
  Impl(const std::string& host, uint16_t port, Options options)
      : target(asio::ip::make_address(host), port),
        options(options),
        context(ssl::context::tls_server),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    const SelfSigned made = MakeSelfSigned();
    certificate_file = dir.file("certificate.pem");
    // The certificate goes to a file as well, so that a client can be pointed at it through
    // CertificateFile.
    testsupport::WriteAll(certificate_file, made.certificate_pem);
    context.use_certificate_chain(asio::buffer(made.certificate_pem));
    context.use_private_key(asio::buffer(made.key_pem), ssl::context::pem);
  }

  // Client to target: the plain bytes as they come.
  asio::awaitable<void> Upward(std::shared_ptr<Pair> pair) {
    std::array<char, 16384> buffer;
    while (true) {
      auto [read_error, n] = co_await pair->client.async_read_some(asio::buffer(buffer), kTuple);
      if (read_error) break;
      auto [write_error, written] =
          co_await asio::async_write(pair->server, asio::buffer(buffer.data(), n), kTuple);
      if (write_error) break;
    }
    pair->Close();
    pairs.erase(pair);
  }

  // Target to client, cut into records of the size asked for.
  asio::awaitable<void> Downward(std::shared_ptr<Pair> pair) {
    std::array<char, 65536> buffer;
    bool client_gone = false;
    while (!client_gone) {
      auto [read_error, n] = co_await pair->server.async_read_some(asio::buffer(buffer), kTuple);
      if (read_error) break;
      // A record size of 0 sends each read in one write. With a size of 400, a read of 1000 bytes
      // goes out as 400, 400 and 200; min keeps the last write within the bytes read.
      const size_t step = options.record_size ? options.record_size : n;
      for (size_t at = 0; at < n && !client_gone; at += step) {
        // One write call per record: the stream seals each call's bytes on their own.
        auto [write_error, written] = co_await asio::async_write(
            pair->client, asio::buffer(buffer.data() + at, std::min(step, n - at)), kTuple);
        client_gone = static_cast<bool>(write_error);
      }
    }
    // The target is done (or the client gone): the client hears so, as chosen.
    if (!client_gone && options.close_notify) co_await pair->client.async_shutdown(kTuple);
    pair->Close();
    pairs.erase(pair);
  }

  asio::awaitable<void> Relay(std::shared_ptr<Pair> pair) {
    // The handshake comes before the connection to the target, so a client that refuses the
    // certificate never causes one.
    auto [handshake_error] =
        co_await pair->client.async_handshake(ssl::stream_base::server, kTuple);
    if (handshake_error) {
      pair->Close();
      pairs.erase(pair);
      co_return;
    }
    ++handshakes;
    auto [connect_error] = co_await pair->server.async_connect(target, kTuple);
    // The destructor may have cleared the set while the connect was pending; a pair no longer in
    // it must not start relaying.
    if (connect_error || !pairs.contains(pair)) {
      pair->Close();
      pairs.erase(pair);
      co_return;
    }
    asio::co_spawn(io, Upward(pair), asio::detached);
    asio::co_spawn(io, Downward(pair), asio::detached);
  }

  asio::awaitable<void> Accept() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) {
        // Only a closed acceptor ends the loop; after another error it goes on accepting.
        if (!acceptor.is_open()) co_return;
        continue;
      }
      // Counted before the handshake, so Connections can exceed Handshakes when a handshake fails
      // or is still under way.
      ++connections;
      auto pair = std::make_shared<Pair>(std::move(socket), context);
      pairs.insert(pair);
      asio::co_spawn(io, Relay(pair), asio::detached);
    }
  }

  // Declared first and so destroyed last, after the acceptor and the set of pairs that depend on
  // it.
  asio::io_context io;
  tcp::endpoint target;
  Options options;
  testsupport::TempDir dir;
  std::string certificate_file;
  ssl::context context;
  tcp::acceptor acceptor;
  std::set<std::shared_ptr<Pair>> pairs;  // touched on the relay's thread only
  // Atomic because the relay's thread counts while the test's thread reads.
  std::atomic<size_t> connections{0};
  std::atomic<size_t> handshakes{0};
  std::thread thread;
};

TlsForwarder::TlsForwarder(const std::string& target_host, uint16_t target_port, Options options)
    : impl_(std::make_unique<Impl>(target_host, target_port, options)) {
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TlsForwarder::~TlsForwarder() {
  std::promise<void> closed;
  // Closing is posted because the pairs belong to the relay's thread. The wait below keeps the
  // captured locals alive and makes sure the handler has run before stop, which could otherwise
  // leave it unrun.
  asio::post(impl_->io, [&] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    // Each pair is closed explicitly, since its coroutines hold it too and clearing the set would
    // not close its sockets.
    for (const auto& pair : impl_->pairs) pair->Close();
    impl_->pairs.clear();
    closed.set_value();
  });
  closed.get_future().wait();
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t TlsForwarder::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TlsForwarder::Url() const {
  return "https://127.0.0.1:" + std::to_string(Port()) + "/v1/chat/completions";
}

std::string TlsForwarder::CertificateFile() const { return impl_->certificate_file; }
size_t TlsForwarder::Connections() const { return impl_->connections.load(); }
size_t TlsForwarder::Handshakes() const { return impl_->handshakes.load(); }

}  // namespace testkit
