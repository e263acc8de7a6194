#include "redis/asio_events.hpp"

#include <hiredis/async.h>

namespace redis {

namespace {
AsioEvents& Self(void* p) { return *static_cast<AsioEvents*>(p); }
}  // namespace

std::expected<std::shared_ptr<AsioEvents>, std::string> AsioEvents::Attach(
    redisAsyncContext* context, boost::asio::any_io_executor executor, std::weak_ptr<void> owner,
    std::function<void()> on_cleanup) {
  if (context->ev.data != nullptr) return std::unexpected("redis: context already has events");
  auto events = std::make_shared<AsioEvents>(Key{}, std::move(executor));
  boost::system::error_code ec;
  events->descriptor_.assign(context->c.fd, ec);
  if (ec) return std::unexpected("redis: cannot watch the socket: " + ec.message());
  events->context_ = context;
  events->owner_ = std::move(owner);
  events->on_cleanup_ = std::move(on_cleanup);
  context->ev.data = events.get();
  context->ev.addRead = &AsioEvents::AddRead;
  context->ev.delRead = &AsioEvents::DelRead;
  context->ev.addWrite = &AsioEvents::AddWrite;
  context->ev.delWrite = &AsioEvents::DelWrite;
  context->ev.cleanup = &AsioEvents::Cleanup;
  return events;
}

void AsioEvents::AddRead(void* self) {
  auto& e = Self(self);
  e.want_read_ = true;
  e.WaitRead();
}

void AsioEvents::DelRead(void* self) { Self(self).want_read_ = false; }

void AsioEvents::AddWrite(void* self) {
  auto& e = Self(self);
  e.want_write_ = true;
  e.WaitWrite();
}

void AsioEvents::DelWrite(void* self) { Self(self).want_write_ = false; }

void AsioEvents::Cleanup(void* self) {
  auto& e = Self(self);
  e.context_ = nullptr;
  e.want_read_ = e.want_write_ = false;
  // Ends the waits (they see an abort) and hands the socket back for hiredis to close.
  boost::system::error_code ignored;
  e.descriptor_.cancel(ignored);
  (void)e.descriptor_.release();
  if (e.on_cleanup_) std::exchange(e.on_cleanup_, nullptr)();
}

// One wait at a time per direction; a hook called while one is out changes only the
// wish, which the wait's handler looks at when it comes back.
void AsioEvents::WaitRead() {
  if (read_waiting_ || context_ == nullptr) return;
  read_waiting_ = true;
  descriptor_.async_wait(
      boost::asio::posix::descriptor_base::wait_read,
      [self = shared_from_this(), owner = owner_.lock()](boost::system::error_code ec) {
        self->read_waiting_ = false;
        if (ec || !owner || self->context_ == nullptr) return;
        if (self->want_read_) redisAsyncHandleRead(self->context_);
        // The context may be gone now: cleanup cleared context_ and the wish.
        if (self->want_read_) self->WaitRead();
      });
}

void AsioEvents::WaitWrite() {
  if (write_waiting_ || context_ == nullptr) return;
  write_waiting_ = true;
  descriptor_.async_wait(
      boost::asio::posix::descriptor_base::wait_write,
      [self = shared_from_this(), owner = owner_.lock()](boost::system::error_code ec) {
        self->write_waiting_ = false;
        if (ec || !owner || self->context_ == nullptr) return;
        if (self->want_write_) redisAsyncHandleWrite(self->context_);
        if (self->want_write_) self->WaitWrite();
      });
}

}  // namespace redis
