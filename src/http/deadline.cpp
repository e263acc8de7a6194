#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>

#include "http/detail/connection.hpp"

namespace http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

Connection::Connection(asio::ip::tcp::socket s)
    : socket(std::move(s)), reader_(socket), timer_(socket.get_executor()) {}

void Connection::BeginWait() {
  waiting_ = true;
  // The timer is set only when the deadline moved since it was last set: a busy
  // connection keeps one timer running instead of resetting it on every step.
  if (armed_ && armed_for_ == deadline_) return;
  armed_ = true;
  armed_for_ = deadline_;
  timer_.expires_at(deadline_);
  timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    self->armed_ = false;
    // A deadline moved later since has its own timer to come.
    if (self->waiting_ && self->Passed()) {
      error_code ignored;
      self->socket.cancel(ignored);
    }
  });
}

asio::awaitable<error_code> Connection::Ready(asio::ip::tcp::socket::wait_type what) {
  if (Passed()) co_return asio::error::timed_out;
  BeginWait();
  auto [ec] = co_await socket.async_wait(what, asio::as_tuple(asio::use_awaitable));
  EndWait();
  if (Passed()) co_return asio::error::timed_out;
  co_return ec;
}

asio::awaitable<error_code> Connection::ReadSome(boost::beast::flat_buffer& buffer) {
  constexpr std::size_t kReadSize = 65536;
  if (Passed()) co_return asio::error::timed_out;
  BeginWait();
  auto [ec, n] =
      co_await reader_.AsyncReadSome(buffer.prepare(boost::beast::read_size(buffer, kReadSize)),
                                     asio::as_tuple(asio::use_awaitable));
  buffer.commit(n);
  EndWait();
  if (Passed()) co_return asio::error::timed_out;
  co_return ec;
}

void Connection::EndDeadlines() {
  armed_ = false;
  timer_.cancel();
}

}  // namespace http::detail
