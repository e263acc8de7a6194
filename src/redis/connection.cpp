/*
 * Keeps one connection to a Redis server going and matches its replies to the commands waiting for
 * them. The state goes from Idle through Resolving and Connecting to Ready, falls back to Idle
 * when an attempt or the connection ends, and stays at Stopped once stopped. Start, Stop and
 * Submit only post to the strand, where hiredis's callbacks run too, so the state and the pending
 * map need no lock. When a context in use is freed, its cleanup hook posts Freed, which fails
 * leftover commands and schedules the next attempt.
 */
#include "redis/connection.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <csignal>
#include <mutex>
#include <utility>

#include "logger/logger.hpp"
#include "metrics/metrics.hpp"

namespace redis {

namespace {

// hiredis writes with write(2): a server gone away would end the process by SIGPIPE.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// hiredis carries one pointer per command back to the callback. It holds the id as a number and is
// never dereferenced, so a reply to an entry already erased simply finds nothing.
uint64_t Tag(void* tag) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tag)); }
void* Tag(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

std::string ContextError(const redisAsyncContext* context) {
  if (context->err != 0 && context->errstr != nullptr) return context->errstr;
  return "connection closed";
}

}  // namespace

Connection::Connection(boost::asio::any_io_executor executor, Options options,
                       std::vector<std::string> channels, MessageHandler on_message)
    : strand_(boost::asio::make_strand(std::move(executor))),
      options_(std::move(options)),
      channels_(std::move(channels)),
      on_message_(std::move(on_message)),
      resolver_(strand_),
      reconnect_timer_(strand_),
      watchdog_(strand_),
      backoff_(options_.min_backoff) {
  IgnoreBrokenPipes();
}

Connection::~Connection() {
  // Only when the event loop let go of every handler without running Stop.
  if (context_ != nullptr) {
    // Freeing calls back for unanswered commands and runs the cleanup hook. A null data makes
    // those callbacks return at once, and the hook must be forgotten because it calls
    // shared_from_this, which throws once the last owner is gone.
    context_->data = nullptr;
    if (events_) events_->ForgetCleanup();
    redisAsyncFree(std::exchange(context_, nullptr));
  }
}

void Connection::Start() {
  boost::asio::post(strand_, [self = shared_from_this()] {
    if (self->state_ == State::Idle) self->Connect();
  });
}

void Connection::Stop() {
  boost::asio::post(strand_, [self = shared_from_this()] {
    if (self->state_ == State::Stopped) return;
    // Set before the cancels and the free: the resolver's handler, the timer's handler and the
    // cleanup hook look at the state and leave it at Stopped.
    self->state_ = State::Stopped;
    self->ready_.store(false, std::memory_order_release);
    self->resolver_.cancel();
    self->reconnect_timer_.cancel();
    self->watchdog_.cancel();
    // Failing the commands before the free gives them the kind Stopped; the null replies that the
    // free brings find the map empty.
    self->FailAll(Error{Error::Kind::Stopped, "redis: client stopped"});
    if (self->context_ != nullptr) redisAsyncFree(self->context_);
  });
}

void Connection::Submit(std::vector<std::string> args, boost::asio::any_io_executor executor,
                        Handler handler) {
  boost::asio::post(
      strand_, [self = shared_from_this(), args = std::move(args), executor = std::move(executor),
                handler = std::move(handler)]() mutable {
        Pending pending{std::move(args),
                        false,
                        std::chrono::steady_clock::now() + self->options_.command_timeout,
                        std::move(executor),
                        std::move(handler),
                        {}};
        switch (self->state_) {
          case State::Idle:
            self->Complete(std::move(pending),
                           std::unexpected(Error{Error::Kind::NotConnected,
                                                 "redis: not connected: " + self->last_error_}));
            return;
          case State::Stopped:
            self->Complete(std::move(pending),
                           std::unexpected(Error{Error::Kind::Stopped, "redis: client stopped"}));
            return;
          default:
            break;
        }
        const uint64_t id = self->next_id_++;
        auto& slot = self->pending_.emplace(id, std::move(pending)).first->second;
        if (self->context_ != nullptr) self->Send(id, slot);  // else it waits for the connection
        self->ArmWatchdog();
      });
}

void Connection::Connect() {
  state_ = State::Resolving;
  resolver_.async_resolve(
      options_.host, std::to_string(options_.port),
      [self = shared_from_this()](boost::system::error_code ec,
                                  boost::asio::ip::tcp::resolver::results_type results) {
        if (self->state_ != State::Resolving) return;
        if (ec || results.empty()) {
          self->last_error_ = "cannot resolve " + self->options_.host + ": " +
                              (ec ? ec.message() : std::string("no address"));
          self->state_ = State::Idle;
          self->Freed();
          return;
        }
        self->Resolved(results);
      });
}

void Connection::Resolved(const boost::asio::ip::tcp::resolver::results_type& endpoints) {
  // hiredis would resolve a name itself, blocking; it is given the address instead.
  const std::string ip = endpoints.begin()->endpoint().address().to_string();
  redisAsyncContext* context = redisAsyncConnect(ip.c_str(), options_.port);
  // For failures before the cleanup hook is in place, so Freed is called directly. The state must
  // be Idle first, as the reconnect timer connects from no other.
  auto give_up = [this](std::string why) {
    last_error_ = std::move(why);
    state_ = State::Idle;
    Freed();
  };
  if (context == nullptr) return give_up("out of memory");
  if (context->err != 0) {
    std::string why = ContextError(context);
    redisAsyncFree(context);
    return give_up(std::move(why));
  }
  // The connection owns the events, so they hold it weakly to avoid a cycle. The lambda's plain
  // this stays valid since the destructor drops the lambda before it goes.
  auto events = AsioEvents::Attach(context, strand_, weak_from_this(), [this] {
    // Inside hiredis, which is freeing the context; the rest waits for the strand.
    context_ = nullptr;
    ready_.store(false, std::memory_order_release);
    if (state_ != State::Stopped) state_ = State::Idle;
    // Freed resets events_, whose cleanup hook is the caller here, so it must not run until the
    // hook has returned.
    boost::asio::post(strand_, [self = shared_from_this()] { self->Freed(); });
  });
  if (!events) {
    redisAsyncFree(context);
    return give_up(events.error());
  }
  context->data = this;
  context_ = context;
  events_ = std::move(*events);
  state_ = State::Connecting;
  // One deadline covers the connect, AUTH, SELECT and the subscriptions, as the state stays
  // Connecting until all are done. The handshake steps below copy it.
  connect_deadline_ = std::chrono::steady_clock::now() + options_.connect_timeout;
  handshake_left_ = 0;
  handshake_failed_ = false;
  subscribed_ = 0;
  redisAsyncSetDisconnectCallback(context, &Connection::OnDisconnect);
  // Also starts the wait for the socket to become writable, which ends the connect.
  redisAsyncSetConnectCallback(context, &Connection::OnConnect);
  redisEnableKeepAlive(&context->c);

  // hiredis buffers commands until the socket is connected and sends them in the order queued, so
  // AUTH has to come first.
  if (!options_.password.empty())
    QueueStep({"AUTH", options_.password},
              [this](Result r) { HandshakeStep(std::move(r), "AUTH"); });
  // Channels are the same in every database.
  if (options_.db != 0 && channels_.empty())
    QueueStep({"SELECT", std::to_string(options_.db)},
              [this](Result r) { HandshakeStep(std::move(r), "SELECT"); });
  // SUBSCRIBE gets tag 0 instead of a pending entry, since its callback runs again for each
  // channel's confirmation and each later message. For three channels the connection is ready only
  // after three confirmations.
  if (!channels_.empty()) {
    std::vector<const char*> argv{"SUBSCRIBE"};
    std::vector<size_t> lens{9};
    for (const auto& c : channels_) {
      argv.push_back(c.data());
      lens.push_back(c.size());
    }
    redisAsyncCommandArgv(context, &Connection::OnReply, Tag(uint64_t{0}),
                          static_cast<int>(argv.size()), argv.data(), lens.data());
  }
  // Commands that waited for this connection follow the handshake.
  for (auto& [id, pending] : pending_)
    if (!pending.sent) Send(id, pending);
  ArmWatchdog();
}

void Connection::Send(uint64_t id, Pending& pending) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(pending.args.size());
  lens.reserve(pending.args.size());
  for (const auto& a : pending.args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  // Refused only while the context is being let go; freeing it then fails the command.
  if (redisAsyncCommandArgv(context_, &Connection::OnReply, Tag(id), static_cast<int>(argv.size()),
                            argv.data(), lens.data()) == REDIS_OK)
    pending.sent = true;
}

void Connection::QueueStep(std::vector<std::string> args, std::function<void(Result)> step) {
  ++handshake_left_;
  const uint64_t id = next_id_++;
  auto& slot =
      pending_
          .emplace(id, Pending{std::move(args), false, connect_deadline_, {}, {}, std::move(step)})
          .first->second;
  Send(id, slot);
}

void Connection::HandshakeStep(Result result, std::string_view what) {
  if (!result) {
    // The connection is going anyway, or a step before this one failed already.
    if (result.error().kind != Error::Kind::Server || handshake_failed_) return;
    // AUTH and SELECT are queued together, so a refused AUTH may be followed by a refused SELECT.
    // The flag keeps the first error as the reason and posts a single drop.
    handshake_failed_ = true;
    last_error_ = std::string(what) + " failed: " + result.error().message;
    // Not from inside hiredis's callback: the drop waits for the strand.
    boost::asio::post(strand_, [self = shared_from_this(), context = context_] {
      if (self->context_ == context) self->Drop(Error::Kind::ConnectionLost, self->last_error_);
    });
    return;
  }
  --handshake_left_;
  BecomeReady();
}

void Connection::BecomeReady() {
  // Called after the connect, each answered step and each subscription; the call that finds
  // nothing left to wait for makes the connection ready. With a password and a database,
  // handshake_left_ goes from 2 to 1 to 0.
  if (state_ != State::Connecting || context_ == nullptr ||
      (context_->c.flags & REDIS_CONNECTED) == 0 || handshake_left_ != 0 ||
      subscribed_ < channels_.size())
    return;
  state_ = State::Ready;
  ready_.store(true, std::memory_order_release);
  // Reset here and not on the bare connect, so a server that accepts connections but refuses AUTH
  // still meets growing delays.
  backoff_ = options_.min_backoff;
  if (down_logged_) {
    LOG_INFOF("redis {}:{}: connected again", options_.host, options_.port);
    down_logged_ = false;
  }
}

void Connection::OnConnect(const redisAsyncContext* context, int status) {
  auto* self = static_cast<Connection*>(context->data);
  if (self == nullptr) return;
  // On failure hiredis frees the context right after this.
  if (status != REDIS_OK)
    self->last_error_ = ContextError(context);
  else
    self->BecomeReady();
}

void Connection::OnDisconnect(const redisAsyncContext* context, int status) {
  auto* self = static_cast<Connection*>(context->data);
  if (self == nullptr) return;
  if (status != REDIS_OK) self->last_error_ = ContextError(context);
}

void Connection::OnReply(redisAsyncContext* context, void* reply, void* tag) {
  auto* self = static_cast<Connection*>(context->data);
  if (self == nullptr) return;
  // A null reply: the context is being freed with this command unanswered. Whoever hears
  // of the failure must not find the connection ready still.
  if (reply == nullptr) {
    self->ready_.store(false, std::memory_order_release);
    if (context->err != 0) self->last_error_ = ContextError(context);
  }
  self->Replied(Tag(tag), static_cast<const redisReply*>(reply),
                (context->c.flags & REDIS_CONNECTED) != 0);
}

void Connection::Replied(uint64_t tag, const redisReply* reply, bool connected) {
  if (tag == 0) {
    if (reply != nullptr) message(reply);
    return;
  }
  auto it = pending_.find(tag);
  if (it == pending_.end()) return;  // given up on already
  Pending pending = std::move(it->second);
  pending_.erase(it);
  // A null reply to a command queued before the socket connected means it never left, hence
  // NotConnected. On a connected socket it may have been sent, and perhaps executed, so
  // ConnectionLost is reported instead.
  if (reply == nullptr && !connected) {
    Complete(std::move(pending), std::unexpected(Error{Error::Kind::NotConnected,
                                                       "redis: not connected: " + last_error_}));
  } else if (reply == nullptr) {
    Complete(std::move(pending), std::unexpected(Error{Error::Kind::ConnectionLost,
                                                       "redis: connection lost: " + last_error_}));
  } else if (reply->type == REDIS_REPLY_ERROR) {
    Complete(std::move(pending),
             std::unexpected(Error{Error::Kind::Server, std::string(reply->str, reply->len)}));
  } else {
    // hiredis frees the reply when the callback returns, so it is turned into a value now, not in
    // the posted handler.
    Complete(std::move(pending), Reply::From(*reply));
  }
}

void Connection::message(const redisReply* reply) {
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3) return;
  const redisReply* kind = reply->element[0];
  if (kind->type != REDIS_REPLY_STRING) return;
  const std::string_view what(kind->str, kind->len);
  if (what == "subscribe") {
    ++subscribed_;
    BecomeReady();
  } else if (what == "message" && on_message_) {
    const redisReply* channel = reply->element[1];
    // The views handed on point into the reply, which hiredis frees after the callback;
    // on_message_ must copy what it wants to keep.
    const redisReply* text = reply->element[2];
    if (channel->type == REDIS_REPLY_STRING && text->type == REDIS_REPLY_STRING)
      on_message_(std::string_view(channel->str, channel->len),
                  std::string_view(text->str, text->len));
  }
}

void Connection::Complete(Pending pending, Result result) {
  if (!result && result.error().kind != Error::Kind::Stopped) metrics::RedisError();
  if (pending.step) {
    pending.step(std::move(result));
    return;
  }
  if (!pending.handler) return;
  // Posting lets the handler run on the caller's executor, and keeps it from calling back into the
  // connection in the middle of a hiredis callback.
  boost::asio::post(pending.executor,
                    [handler = std::move(pending.handler), result = std::move(result)]() mutable {
                      std::move(handler)(std::move(result));
                    });
}

void Connection::FailAll(Error error) {
  // Emptied before anything is completed, so that late replies find no entry and no command is
  // completed twice.
  auto pending = std::exchange(pending_, {});
  handshake_left_ = 0;
  for (auto& [id, p] : pending) Complete(std::move(p), std::unexpected(error));
}

void Connection::Drop(Error::Kind kind, const std::string& why) {
  if (context_ == nullptr) return;
  ready_.store(false, std::memory_order_release);
  last_error_ = why;
  // Has to precede the free, whose null replies would otherwise report ConnectionLost or
  // NotConnected in place of this kind and reason.
  FailAll(Error{kind, "redis: " + why});
  redisAsyncFree(context_);  // the cleanup hook takes it from here
}

void Connection::Freed() {
  if (state_ != State::Stopped) metrics::RedisError();
  events_.reset();
  subscribed_ = 0;
  // Commands still here never reached a working connection.
  FailAll(Error{Error::Kind::NotConnected, "redis: not connected: " + last_error_});
  if (state_ == State::Stopped) return;
  if (!down_logged_) {
    LOG_WARNF("redis {}:{}: {}; connecting again", options_.host, options_.port, last_error_);
    down_logged_ = true;
  }
  ScheduleConnect();
}

void Connection::ScheduleConnect() {
  // The delay is used first and doubled after: with 100 ms and 1 s as limits the waits are 100,
  // 200, 400, 800 and then 1000 ms.
  reconnect_timer_.expires_after(backoff_);
  backoff_ = std::min(backoff_ * 2, options_.max_backoff);
  reconnect_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // The timer may have expired just before Stop cancelled it, giving no error, so the state is
    // checked as well.
    if (!ec && self->state_ == State::Idle) self->Connect();
  });
}

void Connection::ArmWatchdog() {
  // One timer serves all deadlines. An answered command does not cancel it; it fires and, if
  // nothing is overdue, is set again for the earliest deadline left.
  if (watchdog_armed_) return;
  std::optional<std::chrono::steady_clock::time_point> next;
  if (state_ == State::Connecting) next = connect_deadline_;
  for (const auto& [id, p] : pending_)
    if (!next || p.deadline < *next) next = p.deadline;
  if (!next) return;
  watchdog_armed_ = true;
  watchdog_.expires_at(*next);
  watchdog_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    self->watchdog_armed_ = false;
    if (!ec) self->Watchdog();
  });
}

void Connection::Watchdog() {
  const auto now = std::chrono::steady_clock::now();
  if (state_ == State::Connecting && now >= connect_deadline_) {
    Drop(Error::Kind::Timeout, "no connection in time");
    return;
  }
  for (const auto& [id, p] : pending_) {
    if (p.deadline <= now) {
      // The answers come in order: one overdue means the connection is stuck.
      if (context_ != nullptr) {
        Drop(Error::Kind::Timeout, "no answer in time");
      } else {
        FailAll(Error{Error::Kind::Timeout, "redis: no connection in time"});
      }
      // Either branch has emptied the map being walked, so the loop must end here.
      return;
    }
  }
  ArmWatchdog();
}

}  // namespace redis
