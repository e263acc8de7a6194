#pragma once
// A read of a TCP socket that, like async_read_some, first tries the socket at once and
// otherwise waits for it; unlike it, a read that takes fewer bytes than it had room for
// tells the reactor that the socket is empty now. The next read then waits for readiness
// straight away: a kept-alive connection, whose next request is never there yet when the
// answer has gone, no longer pays a recv that finds nothing for every request.
//
// Asio has no public way to say so, hence its reactor's own operation interface here. With
// another reactor than epoll this is plain async_read_some.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>

#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT) && \
    !defined(BOOST_ASIO_DISABLE_EPOLL)
#define VESPERINE_DRAIN_AWARE_READ 1
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/memory.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#endif

namespace http::detail {

#ifdef VESPERINE_DRAIN_AWARE_READ

namespace drain_aware {

namespace asio = boost::asio;
using Socket = asio::ip::tcp::socket;

// The socket's own state inside Asio: a pointer to the protected member, formed through a
// derived class as the language allows, and applied to any socket.
struct SocketAccess : Socket {
  static constexpr auto kImpl = &SocketAccess::impl_;
};

inline auto& Implementation(Socket& socket) {
  return (socket.*SocketAccess::kImpl).get_implementation();
}

template <class Handler, class IoExecutor>
class RecvOp : public asio::detail::reactor_op {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(RecvOp);

  RecvOp(asio::detail::socket_type socket, asio::mutable_buffer buffer, Handler& handler,
         const IoExecutor& io_ex)
      : reactor_op(boost::system::error_code(), &RecvOp::DoPerform, &RecvOp::DoComplete),
        socket_(socket),
        buffer_(buffer),
        handler_(static_cast<Handler&&>(handler)),
        work_(handler_, io_ex) {}

  static status DoPerform(reactor_op* base) {
    auto* o = static_cast<RecvOp*>(base);
    if (!asio::detail::socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(),
                                                      o->buffer_.size(), 0, true, o->ec_,
                                                      o->bytes_transferred_))
      return not_done;
    // A stream hands out all it holds up to the room given: less means it is empty now
    // (and nothing at all, that it ended or failed).
    return o->bytes_transferred_ < o->buffer_.size() ? done_and_exhausted : done;
  }

  static void DoComplete(void* owner, asio::detail::operation* base,
                         const boost::system::error_code&, std::size_t) {
    auto* o = static_cast<RecvOp*>(base);
    ptr p = {std::addressof(o->handler_), o, o};
    asio::detail::handler_work<Handler, IoExecutor> w(
        static_cast<asio::detail::handler_work<Handler, IoExecutor>&&>(o->work_));
    // The handler is moved out before the operation's memory is given back: it may own it.
    asio::detail::binder2<Handler, boost::system::error_code, std::size_t> handler(
        o->handler_, o->ec_, o->bytes_transferred_);
    p.h = std::addressof(handler.handler_);
    p.reset();
    if (owner) {
      asio::detail::fenced_block b(asio::detail::fenced_block::half);
      w.complete(handler, handler.handler_);
    }
  }

 private:
  asio::detail::socket_type socket_;
  asio::mutable_buffer buffer_;
  Handler handler_;
  asio::detail::handler_work<Handler, IoExecutor> work_;
};

struct Initiation {
  Socket* socket;
  asio::detail::reactor* reactor;

  template <class Handler>
  void operator()(Handler&& handler, asio::mutable_buffer buffer) const {
    using H = std::decay_t<Handler>;
    using Op = RecvOp<H, Socket::executor_type>;
    auto& impl = Implementation(*socket);
    const bool is_continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
    typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), 0};
    p.p = new (p.v) Op(impl.socket_, buffer, handler, socket->get_executor());
    // An empty buffer completes at once, as Asio's own reads do on a stream.
    if (buffer.size() == 0 || (!(impl.state_ & asio::detail::socket_ops::non_blocking) &&
                               !asio::detail::socket_ops::set_internal_non_blocking(
                                   impl.socket_, impl.state_, true, p.p->ec_))) {
      reactor->post_immediate_completion(p.p, is_continuation);
    } else {
      reactor->start_op(asio::detail::reactor::read_op, impl.socket_, impl.reactor_data_, p.p,
                        is_continuation, true);
    }
    p.v = p.p = 0;
  }
};

}  // namespace drain_aware

// Reads some bytes of one socket; keeps what it needs of the socket's context.
class DrainAwareReader {
 public:
  explicit DrainAwareReader(boost::asio::ip::tcp::socket& socket)
      : socket_(&socket),
        reactor_(&boost::asio::use_service<boost::asio::detail::reactor>(
            boost::asio::query(socket.get_executor(), boost::asio::execution::context))) {}

  template <class Token>
  auto AsyncReadSome(boost::asio::mutable_buffer buffer, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        drain_aware::Initiation{socket_, reactor_}, token, buffer);
  }

 private:
  boost::asio::ip::tcp::socket* socket_;
  boost::asio::detail::reactor* reactor_;
};

#else

class DrainAwareReader {
 public:
  explicit DrainAwareReader(boost::asio::ip::tcp::socket& socket) : socket_(&socket) {}

  template <class Token>
  auto AsyncReadSome(boost::asio::mutable_buffer buffer, Token&& token) {
    return socket_->async_read_some(buffer, static_cast<Token&&>(token));
  }

 private:
  boost::asio::ip::tcp::socket* socket_;
};

#endif

}  // namespace http::detail
