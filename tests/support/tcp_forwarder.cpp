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
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Makes each await yield its error code as a value instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Reads the server's answers to a multi-statement query, packet by packet, to tell when
// the last one has come: an error, or an OK or end-of-rows whose status says no more
// results follow. Both ends of a result set (with or without its EOF packets) are known
// by their length: an EOF packet has 5 bytes, an OK packet at least 7.
class BatchAnswers {
 public:
  // True once the packet just fed was the last answer.
  bool Feed(std::string_view p) {
    const auto head = p.empty() ? 0 : static_cast<unsigned char>(p[0]);
    switch (state_) {
      case State::ResultStart: {
        if (head == 0xFF) return true;
        if (head == 0x00) return !MoreAfterOk(p);
        size_t at = 0;
        columns_ = LengthEncoded(p, at);
        state_ = State::Columns;
        return false;
      }
      case State::Columns:
        if (--columns_ == 0) state_ = State::AfterColumns;
        return false;
      case State::AfterColumns:
        state_ = State::Rows;
        if (head == 0xFE && p.size() == 5) return false;  // the columns' EOF
        return Row(p, head);
      case State::Rows:
        return Row(p, head);
    }
    return false;
  }

 private:
  enum class State { ResultStart, Columns, AfterColumns, Rows };
  static constexpr unsigned kMoreResults = 0x0008;

  bool Row(std::string_view p, unsigned head) {
    if (head == 0xFF) return true;
    if (head != 0xFE || p.size() >= 0xFFFFFF) return false;  // a row
    state_ = State::ResultStart;
    if (p.size() == 5) return !(Status(p, 3) & kMoreResults);
    return !MoreAfterOk(p);
  }
  static bool MoreAfterOk(std::string_view p) {
    size_t at = 1;
    LengthEncoded(p, at);  // rows affected
    LengthEncoded(p, at);  // last insert id
    return Status(p, at) & kMoreResults;
  }
  static unsigned Status(std::string_view p, size_t at) {
    if (p.size() < at + 2) return 0;
    return static_cast<unsigned char>(p[at]) | static_cast<unsigned char>(p[at + 1]) << 8;
  }
  static uint64_t LengthEncoded(std::string_view p, size_t& at) {
    if (at >= p.size()) return 0;
    const auto first = static_cast<unsigned char>(p[at++]);
    size_t bytes = first < 0xFB ? 0 : first == 0xFC ? 2 : first == 0xFD ? 3 : 8;
    if (bytes == 0) return first;
    uint64_t n = 0;
    for (size_t i = 0; i < bytes && at < p.size(); ++i)
      n |= uint64_t{static_cast<unsigned char>(p[at++])} << (8 * i);
    return n;
  }

  State state_ = State::ResultStart;
  uint64_t columns_ = 0;
};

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
  std::string commands;  // client bytes not yet a whole packet
  bool counting = false;
  bool answer_faults = false;  // the server's next bytes are the faulted command's answer
  // For a faulted batch: its answers, read to their last before the fault.
  std::optional<BatchAnswers> batch_answers;
  std::string answers;  // server bytes not yet a whole packet
  bool drop = false;    // closed once what came before the fault is passed on
};

constexpr unsigned char kQuery = 0x03;  // COM_QUERY

// The whole packets at the start of buf: 3 bytes of length, the sequence number, payload.
std::vector<std::string> TakePackets(std::string& buf) {
  std::vector<std::string> packets;
  size_t at = 0;
  while (buf.size() - at >= 4) {
    const size_t len = static_cast<unsigned char>(buf[at]) |
                       static_cast<unsigned char>(buf[at + 1]) << 8 |
                       static_cast<unsigned char>(buf[at + 2]) << 16;
    if (buf.size() - at < 4 + len) break;
    packets.push_back(buf.substr(at, 4 + len));
    at += 4 + len;
  }
  buf.erase(0, at);
  return packets;
}

// A command packet (sequence 0) that is the text query q.
bool IsQuery(const std::string& packet, std::string_view q) {
  return packet.size() > 5 && packet[3] == 0 && static_cast<unsigned char>(packet[4]) == kQuery &&
         std::string_view(packet).substr(5) == q;
}
// A whole transaction sent as one multi-statement query: its start, its only step and its
// COMMIT at once.
bool IsBatchedTransaction(const std::string& packet) {
  constexpr std::string_view kStart = "START TRANSACTION;";
  return packet.size() > 5 && packet[3] == 0 && static_cast<unsigned char>(packet[4]) == kQuery &&
         std::string_view(packet).substr(5, kStart.size()) == kStart;
}
bool Begins(const std::string& packet) {
  return IsQuery(packet, "START TRANSACTION") || IsBatchedTransaction(packet);
}
bool Commits(const std::string& packet) {
  return IsQuery(packet, "COMMIT") || IsBatchedTransaction(packet);
}
bool IsCommand(const std::string& packet) { return packet.size() > 4 && packet[3] == 0; }

}  // namespace

struct TcpForwarder::Impl {
  Impl(const std::string& host, uint16_t port, const std::string& source_host)
      : target(asio::ip::make_address(host), port),
        source(source_host.empty() ? std::optional<asio::ip::address>()
                                   : asio::ip::make_address(source_host)),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::awaitable<void> Pump(std::shared_ptr<Pair> pair, tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> buffer;
    const bool from_client = &from == &pair->client;
    while (true) {
      auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
      if (read_error) break;
      std::string bytes(buffer.data(), n);
      if (from_client && fault) {
        bytes = Commands(*pair, bytes);
      } else if (!from_client && pair->answer_faults) {
        if (!AnswerDone(*pair, bytes)) continue;  // held back: the batch is still running
        Fault();
        break;
      }
      if (!bytes.empty()) {
        auto [write_error, written] = co_await asio::async_write(to, asio::buffer(bytes), kTuple);
        if (write_error) break;
      }
      if (pair->drop) break;
    }
    pair->Close();
    pairs.erase(pair);
  }

  // The client's bytes that go on to the server: whole packets only, the steps counted.
  std::string Commands(Pair& pair, const std::string& bytes) {
    pair.commands += bytes;
    std::string out;
    for (auto& packet : TakePackets(pair.commands)) {
      if (!pair.counting && Begins(packet) && !tracking && fault && to_skip > 0) {
        --to_skip;
      } else if (!pair.counting && Begins(packet) && !tracking && last_steps == 0) {
        pair.counting = tracking = true;
        steps = 0;
      } else if (pair.counting && IsCommand(packet)) {
        ++steps;
      }
      if (pair.counting && fault && steps == fault->step && !faulted) {
        at_commit = Commits(packet);
        if (!fault->after) {
          Fault();
          pair.drop = true;
          return out;
        }
        pair.answer_faults = true;
        if (IsBatchedTransaction(packet)) pair.batch_answers.emplace();
      }
      if (pair.counting && Commits(packet)) {
        pair.counting = tracking = false;
        last_steps = steps + 1;
      }
      out += packet;
    }
    return out;
  }

  // Whether the faulted command has given its whole answer with these bytes.
  static bool AnswerDone(Pair& pair, const std::string& bytes) {
    if (!pair.batch_answers) return true;
    pair.answers += bytes;
    for (auto& packet : TakePackets(pair.answers))
      if (pair.batch_answers->Feed(std::string_view(packet).substr(4))) return true;
    return false;
  }

  void Fault() {
    faulted = true;
    if (fault && fault->fault) fault->fault();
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
        // A closed acceptor means shutdown; after other errors the loop keeps accepting.
        if (!acceptor.is_open()) co_return;
        continue;
      }
      if (cut) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto pair = std::make_shared<Pair>(std::move(socket));
      // Inserted before Relay starts, so that CloseAll reaches connections still waiting for the
      // target.
      pairs.insert(pair);
      asio::co_spawn(io, Relay(pair), asio::detached);
    }
  }

  // Runs `f` on the relay's thread and waits for it.
  template <class F>
  void OnRelay(F f) {
    // The lambda may capture locals by reference because the caller blocks until it has run.
    // Calling this from the relay's own thread would deadlock.
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void CloseAll() {
    // Closing a socket queues the aborted operations' handlers rather than running them here, so
    // no Pump erases from the set during this loop.
    for (const auto& pair : pairs) pair->Close();
    pairs.clear();
  }

  asio::io_context io;
  tcp::endpoint target;
  std::optional<asio::ip::address> source;
  tcp::acceptor acceptor;
  std::set<std::shared_ptr<Pair>> pairs;  // touched on the relay's thread only
  bool cut = false;
  std::optional<StepFault> fault;  // counting is on while set
  bool tracking = false;           // a transaction is being counted
  size_t to_skip = 0;              // transactions still to pass before the counted one
  size_t steps = 0;
  size_t last_steps = 0;
  bool faulted = false;
  bool at_commit = false;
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
  // Stopping comes after the sockets are closed on their own thread, and the join before `impl_`
  // is freed.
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

void TcpForwarder::FailAtStep(StepFault fault) {
  impl_->OnRelay([this, &fault] {
    impl_->to_skip = fault.skip_transactions;
    impl_->fault = std::move(fault);
    impl_->tracking = impl_->faulted = impl_->at_commit = false;
    impl_->steps = impl_->last_steps = 0;
  });
}

bool TcpForwarder::Faulted() const {
  bool faulted = false;
  impl_->OnRelay([&] { faulted = impl_->faulted; });
  return faulted;
}

bool TcpForwarder::FaultedAtCommit() const {
  bool at_commit = false;
  impl_->OnRelay([&] { at_commit = impl_->faulted && impl_->at_commit; });
  return at_commit;
}

size_t TcpForwarder::TransactionSteps() const {
  size_t steps = 0;
  impl_->OnRelay([&] { steps = impl_->last_steps; });
  return steps;
}

}  // namespace testkit
