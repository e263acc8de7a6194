#pragma once
// The chat socket wrapper: every outgoing frame and every close goes through it.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/client.hpp"
#include "chat/idle_read_buffer.hpp"

inline constexpr std::string_view ErrConClosed = "connection closed";

inline constexpr int TextMessage = 1;
inline constexpr int BinaryMessage = 2;

struct WsFrame {
  int Type = 0;  // TextMessage or BinaryMessage
  std::string Bytes;
};

// Why a socket gave no further message.
struct ReceiveError {
  enum class Kind {
    PeerClosed,  // the peer's close frame, answered
    Gone,        // the connection ended or was closed here
    TimedOut,    // no answer to the idle pings
    Failed,      // anything else: a protocol fault, an oversized message
  };
  Kind kind = Kind::Failed;
  std::string text;
  // The ordinary ends of a socket, as opposed to faults.
  bool Ordinary() const { return kind != Kind::Failed; }
};
using ReceiveResult = std::expected<WsFrame, ReceiveError>;

class WsClient final : public Client, public std::enable_shared_from_this<WsClient> {
 public:
  // Over the bare socket: the stream's own timeouts serve every deadline, and a layer
  // with timers of its own would cost every idle socket.
  using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  // How many threads run the stream's executor: with one, it already keeps every use of
  // conn_ apart and no strand is laid over it.
  enum class Threads { One, Many };

  WsClient(Stream stream, Threads threads);

  // One frame of type mt. Fails with ErrConClosed once Close was called. The frame is
  // queued behind those not yet written and Send returns at once, unless the queue holds
  // more than a slow peer should be given; a write that failed fails every later Send.
  boost::asio::awaitable<std::expected<void, std::string>> Send(std::string bytes);
  // The next data message, text or binary. Not serialised with Send: one reader only.
  boost::asio::awaitable<ReceiveResult> Receive();
  // The same for a reader that keeps no coroutine waiting while the socket is idle:
  // done(ReceiveResult) runs on Executor(), never inside this call. Call on Executor().
  template <class Done>
  void ReceiveThen(Done done);
  // Any thread, any number of times: drops the connection without a closing handshake.
  // A frame being written is finished first; nothing is written afterwards.
  void Close() override;
  // For sockets turned away: a normal close frame, then the connection is dropped; a
  // peer that does not answer it is dropped at the handshake deadline.
  boost::asio::awaitable<void> CloseNormal(
      std::chrono::steady_clock::duration deadline = std::chrono::seconds(5));

  // Something that is to last as long as this client, such as the socket's place under
  // the server's cap on upgraded sockets. Set before the client is shared.
  void KeepWhileOpen(std::shared_ptr<void> held) { held_ = std::move(held); }

  // Running the socket's reading task here saves a hop on every Send and Receive.
  const boost::asio::any_io_executor& Executor() const { return executor_; }
  // Once Close has been called; any thread.
  bool Closed() const { return closed_.load(); }

  const int mt = BinaryMessage;

 private:
  // Touched only on `executor_`.
  Stream conn_;
  // Serialises every use of conn_: the stream's own executor when one thread runs it,
  // else a strand over it. Not a mutex: waiting for a write must not hold an I/O thread.
  boost::asio::any_io_executor executor_;
  // executor_'s io_context executor when it is one: looked up once, not per frame.
  const boost::asio::io_context::executor_type* own_ = nullptr;
  // Set by the first Close; read from any thread.
  std::atomic<bool> closed_{false};

  static boost::asio::awaitable<std::expected<void, std::string>> SendHere(
      std::shared_ptr<WsClient> self, std::string bytes);
  static boost::asio::awaitable<ReceiveResult> ReceiveHere(std::shared_ptr<WsClient> self);
  static boost::asio::awaitable<void> CloseNormalHere(std::shared_ptr<WsClient> self,
                                                      std::chrono::steady_clock::duration deadline);
  bool OnLock() const;
  // A fresh buffer over read_data_ for the next read; received() takes its result.
  chat::IdleReadBuffer& ReadBuffer();
  ReceiveResult received(const boost::system::error_code& ec);
  void PostClosed(std::function<void(ReceiveResult)> done);
  void DropConnection();
  // Writes the queued frames one after another until none is left.
  void WriteNext();
  void written(const boost::system::error_code& ec);
  void WakeSenders();
  // Returns when the writer has moved on: a frame written, or nothing left to write.
  boost::asio::awaitable<void> Drained();

  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;  // Threads::Many
  std::shared_ptr<void> held_;

  // The message being read: both stay empty, holding no heap block, while the socket
  // waits for one.
  std::string read_data_;
  std::optional<chat::IdleReadBuffer> read_buffer_;

  // Strand-only state.
  std::vector<std::string> queue_;  // frames waiting for the writer
  std::vector<std::string> batch_;  // the frames the writer is going through
  size_t batch_at_ = 0;             // batch_[batch_at_] is being written
  size_t queued_bytes_ = 0;         // in queue_ and the rest of batch_
  std::optional<std::string> write_error_;
  // Senders held back by a full queue, and CloseNormal, wait on this; made when needed.
  std::unique_ptr<boost::asio::steady_timer> drained_;
  bool drop_requested_ = false;
  bool writing_ = false;
  bool dropped_ = false;
  bool peer_closed_ = false;
};

template <class Done>
void WsClient::ReceiveThen(Done done) {
  if (closed_.load()) {
    PostClosed(std::move(done));
    return;
  }
  conn_.async_read(ReadBuffer(),
                   boost::asio::bind_executor(
                       executor_, [self = shared_from_this(), done = std::move(done)](
                                      const boost::system::error_code& ec, std::size_t) mutable {
                         done(self->received(ec));
                       }));
}

// The upgraded connection must not be used by anyone else afterwards.
std::shared_ptr<WsClient> NewWsClient(WsClient::Stream stream,
                                      WsClient::Threads threads = WsClient::Threads::Many);
