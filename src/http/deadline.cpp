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
  // A deadline that moved later leaves the timer as it is: when it fires, it sets itself
  // again for the deadline of then. A busy connection, whose deadline moves with every
  // request, thus costs the timer queue nothing per request.
  if (armed_ && armed_for_ <= deadline_) return;
  Arm();
}

void Connection::Arm() {
  armed_ = true;
  armed_for_ = deadline_;
  timer_.expires_at(deadline_);
  timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self || !self->armed_) return;
    self->armed_ = false;
    if (!self->waiting_) return;  // the next wait sets the timer anew
    if (self->Passed()) {
      error_code ignored;
      self->socket.cancel(ignored);
    } else {
      self->Arm();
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

error_code Connection::BeginRead() {
  if (PassedBeforeWait()) return asio::error::timed_out;
  BeginWait();
  return {};
}

error_code Connection::EndRead(boost::beast::flat_buffer& buffer, error_code ec, std::size_t n) {
  buffer.commit(n);
  EndWait();
  // Bytes that came are taken even when late; the next step's start checks the deadline.
  if (ec && Passed()) return asio::error::timed_out;
  return ec;
}

void Connection::EndDeadlines() {
  armed_ = false;
  timer_.cancel();
}

}  // namespace http::detail
