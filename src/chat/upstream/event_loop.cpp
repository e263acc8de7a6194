#include "chat/upstream/event_loop.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "chat/upstream/connection.hpp"
#include "chat/upstream/exchange.hpp"
#include "chat/upstream/transfer.hpp"
#include "logger/logger.hpp"

namespace chat::curl {

namespace asio = boost::asio;

namespace {
// How often the transfers' own deadlines are looked at; they are whole seconds.
constexpr auto kSweepInterval = std::chrono::milliseconds(200);
// New transfers handed to curl per turn of the event loop.
constexpr size_t kStartsPerTurn = 16;
// Socket events taken from the inner set per wake-up.
constexpr int kEventsPerDrain = 256;
// An idle connection is closed after this; servers keep theirs open about as long.
constexpr auto kIdleLimit = std::chrono::seconds(30);
// Idle connections kept per loop, all origins together.
constexpr size_t kIdleMost = 2048;
std::once_flag global_init;
thread_local EventLoop* this_thread_loop = nullptr;
}  // namespace

std::expected<std::shared_ptr<EventLoop>, std::string> EventLoop::Create(asio::io_context& io) {
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto loop = std::make_shared<EventLoop>(Key(), io);
  if (!loop->multi_) return std::unexpected(std::string("curl_multi_init failed"));
  if (!loop->share_) return std::unexpected(std::string("curl_share_init failed"));
  // One thread uses the share: no lock functions.
  curl_share_setopt(loop->share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(loop->share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  const int set = epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return std::unexpected(std::string("epoll_create1: ") + std::strerror(errno));
  boost::system::error_code ec;
  loop->sockets_.assign(set, ec);
  if (ec) {
    ::close(set);
    return std::unexpected("epoll set: " + ec.message());
  }
  CURLM* m = loop->multi_.get();
  curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &EventLoop::OnSocket);
  curl_multi_setopt(m, CURLMOPT_SOCKETDATA, loop.get());
  curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &EventLoop::OnTimer);
  curl_multi_setopt(m, CURLMOPT_TIMERDATA, loop.get());
  return loop;
}

EventLoop::EventLoop(Key, asio::io_context& io)
    : io_(io),
      share_(curl_share_init()),
      multi_(curl_multi_init()),
      sockets_(io),
      timer_(io),
      sweep_(io) {}

EventLoop::~EventLoop() { Stop(); }

EventLoop* EventLoop::ThisThread() { return this_thread_loop; }

void EventLoop::Stop() {
  if (stopping_.exchange(true)) return;
  timer_.cancel();
  sweep_.cancel();
  // Whoever still holds a transfer sees it end; its handle leaves the multi before that
  // is cleaned up.
  auto left = std::move(active_);
  auto own = std::move(exchanges_);
  for (auto& [key, transfer] : left) {
    if (transfer->easy()) curl_multi_remove_handle(multi_.get(), transfer->easy());
    transfer->Finish("upstream client stopped");
  }
  own.clear();
  retired_.clear();
  idle_.clear();
  idle_count_ = 0;
  left.clear();
  for (auto& transfer : std::exchange(starting_, {})) transfer->Finish("upstream client stopped");
  wanted_.clear();
  owners_.clear();
  watched_ = 0;
  boost::system::error_code ignored;
  sockets_.close(ignored);
  multi_.reset();
}

bool EventLoop::Post(std::function<void()> command) {
  if (stopping_.load()) return false;
  asio::post(io_, [weak = weak_from_this(), command = std::move(command)] {
    if (auto loop = weak.lock(); loop && !loop->stopping_.load()) command();
  });
  return true;
}

void EventLoop::Add(std::shared_ptr<Transfer> transfer) {
  if (stopping_.load()) {
    transfer->Finish("upstream client stopped");
    return;
  }
  starting_.push_back(std::move(transfer));
  if (!start_posted_) PostStart();
}

void EventLoop::PostStart() {
  start_posted_ = true;
  // Behind whatever is queued now, the streams' pieces included.
  asio::post(io_, [weak = weak_from_this()] {
    if (auto loop = weak.lock(); loop && !loop->stopping_.load()) loop->StartSome();
  });
}

void EventLoop::StartSome() {
  start_posted_ = false;
  for (size_t n = 0; n < kStartsPerTurn && !starting_.empty(); ++n) {
    auto transfer = std::move(starting_.front());
    starting_.pop_front();
    // A reader that has given up sees its cancellation already.
    if (!transfer->Cancelled()) Begin(std::move(transfer));
  }
  if (!starting_.empty()) PostStart();
}

void EventLoop::Begin(std::shared_ptr<Transfer> transfer) {
  if (transfer->Own()) {
    transfer->Started(std::chrono::steady_clock::now());
    auto exchange = std::make_unique<Exchange>(*this, transfer);
    Exchange* raw = exchange.get();
    exchanges_.emplace(transfer.get(), std::move(exchange));
    active_.emplace(transfer.get(), std::move(transfer));
    ArmSweep();
    raw->Start();
    return;
  }
  // The connections this transfer opens close through the loop (see OnCloseSocket).
  curl_easy_setopt(transfer->easy(), CURLOPT_CLOSESOCKETFUNCTION, &EventLoop::OnCloseSocket);
  curl_easy_setopt(transfer->easy(), CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), transfer->easy()); rc != CURLM_OK) {
    transfer->Finish(curl_multi_strerror(rc));
    return;
  }
  transfer->Started(std::chrono::steady_clock::now());
  active_.emplace(transfer.get(), std::move(transfer));
  ArmSweep();
}

void EventLoop::Remove(Transfer& transfer) {
  if (!active_.contains(&transfer)) {
    std::erase_if(starting_, [&](const auto& t) { return t.get() == &transfer; });
    return;
  }
  Drop(transfer);
}

void EventLoop::Drop(Transfer& transfer) {
  auto it = active_.find(&transfer);
  if (it == active_.end()) return;
  // Keep the transfer alive until after the erase: this may drop its last reference.
  auto keep = std::move(it->second);
  active_.erase(it);
  if (auto own = exchanges_.find(&transfer); own != exchanges_.end()) {
    // Its connection closes with it: the answer was not read to its end.
    auto exchange = std::move(own->second);
    exchanges_.erase(own);
    exchange.reset();
    return;
  }
  curl_multi_remove_handle(multi_.get(), transfer.easy());
}

void EventLoop::Resume(Transfer& transfer) {
  if (auto own = exchanges_.find(&transfer); own != exchanges_.end()) return own->second->Resume();
  curl_easy_pause(transfer.easy(), CURLPAUSE_CONT);
}

void EventLoop::Ended(Transfer& transfer) {
  auto own = exchanges_.find(&transfer);
  if (own == exchanges_.end()) return;
  retired_.push_back(std::move(own->second));
  exchanges_.erase(own);
  // The transfer may hold the last reference to itself here; it goes after the exchange.
  if (auto it = active_.find(&transfer); it != active_.end()) {
    auto keep = std::move(it->second);
    active_.erase(it);
    Defer([keep] {});
  }
  if (reaping_) return;
  reaping_ = true;
  Defer([this] {
    reaping_ = false;
    retired_.clear();
  });
}

void EventLoop::Defer(std::function<void()> command) {
  asio::post(io_, [weak = weak_from_this(), command = std::move(command)] {
    if (auto loop = weak.lock(); loop && !loop->stopping_.load()) command();
  });
}

std::shared_ptr<Connection> EventLoop::TakeIdle(const std::string& key) {
  auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto& list = it->second;
  std::shared_ptr<Connection> found;
  // The most recently used first: the likeliest to be open still.
  while (!list.empty() && !found) {
    auto candidate = std::move(list.back().connection);
    list.pop_back();
    --idle_count_;
    if (candidate->Idle()) found = std::move(candidate);
  }
  if (list.empty()) idle_.erase(it);
  return found;
}

void EventLoop::PutIdle(const std::string& key, std::shared_ptr<Connection> connection) {
  if (stopping_.load() || idle_count_ >= kIdleMost) return;
  idle_[key].push_back({std::move(connection), Clock::now()});
  ++idle_count_;
  ArmSweep();
}

void EventLoop::CloseStaleIdle(Clock::time_point now) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    // Oldest first: each list is in the order the connections came back.
    size_t stale = 0;
    while (stale < list.size() && now - list[stale].since >= kIdleLimit) ++stale;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(stale));
    idle_count_ -= stale;
    it = list.empty() ? idle_.erase(it) : std::next(it);
  }
}

bool EventLoop::Active(const Transfer& transfer) const { return active_.contains(&transfer); }

int EventLoop::OnSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* loop = static_cast<EventLoop*>(self);
  if (what == CURL_POLL_REMOVE)
    loop->Unwatch(fd, nullptr);
  else
    loop->Watch(fd, what, nullptr);
  return 0;
}

// curl may close a socket before it tells the loop to forget it (a handle removed mid-answer):
// the socket leaves the set first, while its number is still its own and not another
// thread's new socket.
int EventLoop::OnCloseSocket(void* self, curl_socket_t fd) {
  static_cast<EventLoop*>(self)->Forget(fd);
  return close(fd);
}

void EventLoop::Watch(curl_socket_t fd, int what, SocketOwner* owner) {
  if (!sockets_.is_open() || fd < 0) return;
  if (static_cast<size_t>(fd) >= wanted_.size()) {
    wanted_.resize(fd + 1, kUnwatched);
    owners_.resize(fd + 1, nullptr);
  }
  owners_[fd] = owner;
  int& wanted = wanted_[fd];
  const bool fresh = wanted == kUnwatched;
  const int before = fresh ? 0 : wanted;
  if (!fresh && before == what) return ArmSockets();
  wanted = what;
  watched_ += fresh;
  epoll_event ev{};
  ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  ev.data.fd = fd;
  const int set = sockets_.native_handle();
  // A socket that waits for nothing leaves the set: it would report a hang-up forever.
  if (ev.events == 0) {
    if (before != 0) epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
    return;
  }
  int rc = epoll_ctl(set, before == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
  // A number curl closed without a word and then reused is gone from the set (ENOENT), or
  // a socket it reports anew is in it still (EEXIST).
  if (rc != 0 && errno == ENOENT) rc = epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == EEXIST) rc = epoll_ctl(set, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0) {
    LOG_ERRORF("upstream: cannot watch socket {}: {}", fd, std::strerror(errno));
    wanted = kUnwatched;
    --watched_;
    return;
  }
  ArmSockets();
}

void EventLoop::Unwatch(curl_socket_t fd, SocketOwner* owner) {
  if (fd < 0 || static_cast<size_t>(fd) >= owners_.size() || owners_[fd] != owner) return;
  Forget(fd);
}

void EventLoop::Forget(curl_socket_t fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= wanted_.size() || wanted_[fd] == kUnwatched) return;
  owners_[fd] = nullptr;
  // Closed already, it has left the set on its own.
  if (wanted_[fd] != 0 && sockets_.is_open())
    epoll_ctl(sockets_.native_handle(), EPOLL_CTL_DEL, fd, nullptr);
  wanted_[fd] = kUnwatched;
  if (--watched_ == 0 && sockets_armed_) {
    // Nothing left to wait for: an io_context run to its end may return.
    boost::system::error_code ignored;
    sockets_.cancel(ignored);
  }
}

void EventLoop::ArmSockets() {
  if (sockets_armed_ || watched_ == 0 || stopping_.load() || !sockets_.is_open()) return;
  sockets_armed_ = true;
  sockets_.async_wait(asio::posix::stream_descriptor::wait_read,
                      [weak = weak_from_this()](const boost::system::error_code& ec) {
                        auto loop = weak.lock();
                        if (!loop) return;
                        loop->sockets_armed_ = false;
                        if (loop->stopping_.load()) return;
                        // Cancelled when the last socket went; one may have come since.
                        if (ec == asio::error::operation_aborted) return loop->ArmSockets();
                        if (ec) {
                          LOG_ERRORF("upstream: socket set: {}", ec.message());
                          return;
                        }
                        loop->DrainSockets();
                      });
}

void EventLoop::DrainSockets() {
  epoll_event events[kEventsPerDrain];
  const int n = epoll_wait(sockets_.native_handle(), events, kEventsPerDrain, 0);
  for (int i = 0; i < n && !stopping_.load(); ++i) {
    // An earlier action of this turn may have dropped the socket.
    const int fd = events[i].data.fd;
    const int wanted = static_cast<size_t>(fd) < wanted_.size() ? wanted_[fd] : kUnwatched;
    if (wanted <= 0) continue;
    const uint32_t got = events[i].events;
    const bool broken = got & (EPOLLERR | EPOLLHUP);
    int bits = 0;
    if ((wanted & CURL_POLL_IN) && (broken || (got & EPOLLIN))) bits |= CURL_CSELECT_IN;
    if ((wanted & CURL_POLL_OUT) && (broken || (got & EPOLLOUT))) bits |= CURL_CSELECT_OUT;
    if (got & EPOLLERR) bits |= CURL_CSELECT_ERR;
    if (!bits) continue;
    if (SocketOwner* owner = owners_[fd])
      owner->Ready(fd, bits);
    else
      act(fd, bits);
  }
  if (stopping_.load()) return;
  AfterAction();
  ArmSockets();
}

void EventLoop::act(curl_socket_t fd, int bits) {
  int running = 0;
  curl_multi_socket_action(multi_.get(), fd, bits, &running);
}

int EventLoop::OnTimer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  if (timeout_ms < 0) {
    loop->due_.reset();
    loop->armed_at_.reset();
    loop->timer_.cancel();
    return 0;
  }
  const auto at = Clock::now() + std::chrono::milliseconds(timeout_ms);
  loop->due_ = at;
  if (!loop->armed_at_ || at < *loop->armed_at_) loop->ArmTimer(at);
  return 0;
}

void EventLoop::ArmTimer(Clock::time_point at) {
  armed_at_ = at;
  timer_.expires_at(at);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    auto loop = weak.lock();
    if (!loop || loop->stopping_.load()) return;
    loop->TimerFired();
  });
}

void EventLoop::TimerFired() {
  armed_at_.reset();
  if (!due_) return;
  // curl asked for a later moment since this wait began; it will not say so again.
  if (Clock::now() < *due_) return ArmTimer(*due_);
  due_.reset();
  act(CURL_SOCKET_TIMEOUT, 0);
  AfterAction();
}

void EventLoop::AfterAction() {
  if (stopping_.load()) return;
  ReadDone();
}

void EventLoop::ArmSweep() {
  if (sweeping_ || (active_.empty() && idle_.empty())) return;
  sweeping_ = true;
  sweep_.expires_after(kSweepInterval);
  sweep_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto loop = weak.lock();
    if (!loop) return;
    loop->sweeping_ = false;
    if (ec || loop->stopping_.load()) return;
    loop->ExpireOverdue();
    loop->ArmSweep();
  });
}

void EventLoop::ExpireOverdue() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::shared_ptr<Transfer>, std::string>> overdue;
  for (auto& [key, transfer] : active_) {
    if (auto why = transfer->Overdue(now)) overdue.emplace_back(transfer, std::move(*why));
  }
  for (auto& [transfer, why] : overdue) {
    Drop(*transfer);
    transfer->Finish(std::move(why), true);
  }
  CloseStaleIdle(now);
}

void EventLoop::ReadDone() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto it = active_.find(raw);
    if (it == active_.end()) continue;
    auto transfer = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_.get(), easy);
    transfer->Finish(result);
  }
}

ThreadLoop::ThreadLoop(std::shared_ptr<EventLoop> loop) : loop_(std::move(loop)) {
  this_thread_loop = loop_.get();
}

ThreadLoop::~ThreadLoop() {
  if (this_thread_loop == loop_.get()) this_thread_loop = nullptr;
  loop_->Stop();
}

}  // namespace chat::curl
