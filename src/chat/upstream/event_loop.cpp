#include "chat/upstream/event_loop.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>
#include <vector>

#include "chat/upstream/transfer.hpp"
#include "logger/logger.hpp"

namespace chat::curl {

namespace asio = boost::asio;

namespace {
// How often the transfers' own deadlines are looked at; they are whole seconds.
constexpr auto kSweepInterval = std::chrono::milliseconds(200);
// New transfers handed to curl per turn of the event loop.
constexpr size_t kStartsPerTurn = 16;
std::once_flag global_init;
thread_local EventLoop* this_thread_loop = nullptr;
}  // namespace

// One socket curl asked us to watch. curl expects to hear of a socket for as long as it
// is ready, and a wait does that: each one the reactor starts re-registers the socket
// (EPOLL_CTL_MOD), and the kernel reports a socket that is ready at that moment at once,
// so no wait needs a readiness probe of its own.
struct Watch {
  Watch(asio::io_context& io, curl_socket_t s) : fd(io), socket(s) {
    boost::system::error_code ec;
    fd.assign(s, ec);
    if (ec) LOG_ERRORF("upstream: cannot watch socket {}: {}", s, ec.message());
  }
  // The socket is curl's: it is handed back, never closed here.
  ~Watch() { Forget(); }
  void Forget() {
    if (!fd.is_open()) return;
    boost::system::error_code ignored;
    fd.cancel(ignored);
    (void)fd.release();
  }

  asio::posix::stream_descriptor fd;
  curl_socket_t socket;
  int wanted = 0;  // CURL_POLL_* bits
  bool reading = false;
  bool writing = false;
  bool gone = false;
};

std::expected<std::shared_ptr<EventLoop>, std::string> EventLoop::Create(asio::io_context& io) {
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto loop = std::make_shared<EventLoop>(Key(), io);
  if (!loop->multi_) return std::unexpected(std::string("curl_multi_init failed"));
  CURLM* m = loop->multi_.get();
  curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &EventLoop::OnSocket);
  curl_multi_setopt(m, CURLMOPT_SOCKETDATA, loop.get());
  curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &EventLoop::OnTimer);
  curl_multi_setopt(m, CURLMOPT_TIMERDATA, loop.get());
  return loop;
}

EventLoop::EventLoop(Key, asio::io_context& io)
    : io_(io), multi_(curl_multi_init()), timer_(io), sweep_(io) {}

EventLoop::~EventLoop() { Stop(); }

EventLoop* EventLoop::ThisThread() { return this_thread_loop; }

void EventLoop::Stop() {
  if (stopping_.exchange(true)) return;
  timer_.cancel();
  sweep_.cancel();
  // Whoever still holds a transfer sees it end; its handle leaves the multi before that
  // is cleaned up.
  auto left = std::move(active_);
  for (auto& [key, transfer] : left) {
    curl_multi_remove_handle(multi_.get(), transfer->easy());
    transfer->Finish("upstream client stopped");
  }
  left.clear();
  for (auto& transfer : std::exchange(starting_, {})) transfer->Finish("upstream client stopped");
  for (auto& [fd, watch] : watches_) {
    watch->gone = true;
    watch->Forget();
  }
  watches_.clear();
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
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), transfer->easy()); rc != CURLM_OK) {
    transfer->Finish(curl_multi_strerror(rc));
    return;
  }
  transfer->Started(std::chrono::steady_clock::now());
  active_.emplace(transfer.get(), std::move(transfer));
  ArmSweep();
}

void EventLoop::Remove(Transfer& transfer) {
  auto it = active_.find(&transfer);
  if (it == active_.end()) {
    std::erase_if(starting_, [&](const auto& t) { return t.get() == &transfer; });
    return;
  }
  curl_multi_remove_handle(multi_.get(), transfer.easy());
  // Keep the transfer alive until after the erase: this may drop its last reference.
  auto keep = std::move(it->second);
  active_.erase(it);
}

bool EventLoop::Active(const Transfer& transfer) const { return active_.contains(&transfer); }

int EventLoop::OnSocket(CURL*, curl_socket_t fd, int what, void* self, void* socketp) {
  auto* loop = static_cast<EventLoop*>(self);
  if (what == CURL_POLL_REMOVE) {
    if (auto it = loop->watches_.find(fd); it != loop->watches_.end()) {
      it->second->gone = true;
      it->second->Forget();
      loop->watches_.erase(it);
    }
    return 0;
  }
  auto it = loop->watches_.find(fd);
  if (it == loop->watches_.end() || !socketp) {
    if (it != loop->watches_.end()) {
      // A number reused after a close curl did not report.
      it->second->gone = true;
      it->second->Forget();
      loop->watches_.erase(it);
    }
    auto watch = std::make_shared<Watch>(loop->io_, fd);
    it = loop->watches_.emplace(fd, std::move(watch)).first;
    curl_multi_assign(loop->multi_.get(), fd, it->second.get());
  }
  it->second->wanted = what;
  loop->arm(it->second);
  return 0;
}

void EventLoop::arm(const std::shared_ptr<Watch>& watch) {
  if (watch->gone || !watch->fd.is_open()) return;
  const bool want_in = (watch->wanted & CURL_POLL_IN) && !watch->reading;
  const bool want_out = (watch->wanted & CURL_POLL_OUT) && !watch->writing;
  if (!want_in && !want_out) return;
  auto weak = weak_from_this();
  auto handle = [weak, watch](bool in, const boost::system::error_code& ec) {
    (in ? watch->reading : watch->writing) = false;
    if (watch->gone || ec == asio::error::operation_aborted) return;
    auto loop = weak.lock();
    if (!loop || loop->stopping_.load()) return;
    const int wanted_bit = in ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!(watch->wanted & wanted_bit)) return;
    int bits = in ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    if (ec) bits |= CURL_CSELECT_ERR;
    // A socket closed behind our back is not waited on again; curl sees the error.
    if (ec == asio::error::bad_descriptor) watch->gone = true;
    loop->act(watch->socket, bits);
    loop->arm(watch);
    loop->AfterAction();
  };
  if (want_in) {
    watch->reading = true;
    watch->fd.async_wait(asio::posix::stream_descriptor::wait_read,
                         [handle](const boost::system::error_code& ec) { handle(true, ec); });
  }
  if (want_out) {
    watch->writing = true;
    watch->fd.async_wait(asio::posix::stream_descriptor::wait_write,
                         [handle](const boost::system::error_code& ec) { handle(false, ec); });
  }
}

void EventLoop::act(curl_socket_t fd, int bits) {
  int running = 0;
  curl_multi_socket_action(multi_.get(), fd, bits, &running);
}

int EventLoop::OnTimer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  if (timeout_ms < 0) {
    loop->timer_.cancel();
    return 0;
  }
  loop->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  loop->timer_.async_wait([weak = loop->weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    auto loop = weak.lock();
    if (!loop || loop->stopping_.load()) return;
    loop->act(CURL_SOCKET_TIMEOUT, 0);
    loop->AfterAction();
  });
  return 0;
}

void EventLoop::AfterAction() {
  if (stopping_.load()) return;
  ReadDone();
}

void EventLoop::ArmSweep() {
  if (sweeping_ || active_.empty()) return;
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
    active_.erase(transfer.get());
    curl_multi_remove_handle(multi_.get(), transfer->easy());
    transfer->Finish(std::move(why), true);
  }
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
