#pragma once
// Drives one hiredis asynchronous context from Asio: hiredis's wish to read or write
// becomes a wait on a descriptor of the context's socket, and each readiness calls
// hiredis back. No thread waits on the socket.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

struct redisAsyncContext;

namespace redis {

class AsioEvents : public std::enable_shared_from_this<AsioEvents> {
 public:
  // Takes over the event hooks of `context`, which has none yet. Its handlers run on
  // `executor`, which must serialise them (a strand) with every other use of the
  // context. `owner` is kept alive while a handler runs. `on_cleanup` is called, inside
  // hiredis, when the context is being freed: the socket is no longer watched then.
  static std::expected<std::shared_ptr<AsioEvents>, std::string> Attach(
      redisAsyncContext* context, boost::asio::any_io_executor executor, std::weak_ptr<void> owner,
      std::function<void()> on_cleanup);

  // For an owner that frees the context while it is itself being destroyed.
  void ForgetCleanup() { on_cleanup_ = nullptr; }

  struct Key {};  // constructed only through Attach
  AsioEvents(Key, boost::asio::any_io_executor executor) : descriptor_(std::move(executor)) {}

 private:
  static void AddRead(void* self);
  static void DelRead(void* self);
  static void AddWrite(void* self);
  static void DelWrite(void* self);
  static void Cleanup(void* self);

  void WaitRead();
  void WaitWrite();

  redisAsyncContext* context_ = nullptr;  // null once hiredis let it go
  // Borrows the context's socket: hiredis closes it, never the descriptor.
  boost::asio::posix::stream_descriptor descriptor_;
  std::weak_ptr<void> owner_;
  std::function<void()> on_cleanup_;
  bool want_read_ = false;
  bool want_write_ = false;
  bool read_waiting_ = false;
  bool write_waiting_ = false;
};

}  // namespace redis
