#include "chat/upstream/event_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "chat/upstream/transfer.hpp"
#include "logger/logger.hpp"

namespace chat::curl {

namespace {
// How often the transfers' own deadlines are looked at; they are whole seconds.
constexpr auto kSweepInterval = std::chrono::milliseconds(200);
std::once_flag global_init;
// Marks a socket curl has told us about; curl keeps it for us per socket.
char registered_marker;
}  // namespace

std::expected<std::shared_ptr<EventLoop>, std::string> EventLoop::Start() {
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto loop = std::make_shared<EventLoop>(Key());
  loop->epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (loop->epoll_fd_ < 0) return std::unexpected(std::string("epoll: ") + std::strerror(errno));
  loop->wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = loop->wake_fd_;
  if (epoll_ctl(loop->epoll_fd_, EPOLL_CTL_ADD, loop->wake_fd_, &ev) != 0)
    return std::unexpected(std::string("epoll_ctl: ") + std::strerror(errno));
  loop->multi_.reset(curl_multi_init());
  if (!loop->multi_) return std::unexpected(std::string("curl_multi_init failed"));
  CURLM* m = loop->multi_.get();
  curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &EventLoop::onSocket);
  curl_multi_setopt(m, CURLMOPT_SOCKETDATA, loop.get());
  curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &EventLoop::onTimer);
  curl_multi_setopt(m, CURLMOPT_TIMERDATA, loop.get());
  loop->thread_ = std::thread([l = loop.get()] { l->run(); });
  return loop;
}

EventLoop::~EventLoop() {
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void EventLoop::Stop() {
  {
    std::lock_guard guard(commands_mutex_);
    stopping_ = true;
  }
  wake();
  if (!thread_.joinable()) return;
  // The last owner may let go on the loop thread itself; it then winds down alone.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool EventLoop::Post(std::function<void()> command) {
  {
    std::lock_guard guard(commands_mutex_);
    if (stopping_) return false;
    commands_.push_back(std::move(command));
  }
  wake();
  return true;
}

void EventLoop::wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

void EventLoop::Add(std::shared_ptr<Transfer> transfer) {
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), transfer->easy()); rc != CURLM_OK) {
    transfer->Finish(curl_multi_strerror(rc));
    return;
  }
  transfer->Started(std::chrono::steady_clock::now());
  active_.emplace(transfer.get(), std::move(transfer));
}

void EventLoop::Remove(Transfer& transfer) {
  auto it = active_.find(&transfer);
  if (it == active_.end()) return;
  curl_multi_remove_handle(multi_.get(), transfer.easy());
  // Keep the transfer alive until after the erase: this may drop its last reference.
  auto keep = std::move(it->second);
  active_.erase(it);
}

bool EventLoop::Active(const Transfer& transfer) const { return active_.contains(&transfer); }

int EventLoop::onSocket(CURL*, curl_socket_t fd, int what, void* self, void* socketp) {
  auto* loop = static_cast<EventLoop*>(self);
  if (what == CURL_POLL_REMOVE) {
    // The socket may already be closed; epoll then forgot it by itself.
    epoll_ctl(loop->epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    return 0;
  }
  epoll_event ev{};
  ev.data.fd = fd;
  if (what & CURL_POLL_IN) ev.events |= EPOLLIN | EPOLLRDHUP;
  if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
  int op = socketp ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(loop->epoll_fd_, op, fd, &ev) != 0) {
    // A number reused after a close curl did not report, or a registration epoll dropped.
    op = errno == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(loop->epoll_fd_, op, fd, &ev) != 0)
      LOG_ERRORF("upstream: cannot watch socket {}: {}", fd, std::strerror(errno));
  }
  if (!socketp) curl_multi_assign(loop->multi_.get(), fd, &registered_marker);
  return 0;
}

int EventLoop::onTimer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  if (timeout_ms < 0)
    loop->deadline_.reset();
  else
    loop->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

void EventLoop::run() {
  std::array<epoll_event, 128> events;
  int running = 0;
  for (;;) {
    int n =
        epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), waitMilliseconds());
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_ERRORF("upstream: epoll_wait: {}", std::strerror(errno));
      n = 0;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        uint64_t count;
        [[maybe_unused]] auto r = read(wake_fd_, &count, sizeof count);
        continue;
      }
      int bits = 0;
      if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) bits |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) bits |= CURL_CSELECT_OUT;
      if (events[i].events & EPOLLERR) bits |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi_.get(), fd, bits, &running);
    }
    if (deadline_ && *deadline_ <= std::chrono::steady_clock::now()) {
      deadline_.reset();
      curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    }
    readDone();
    runCommands();
    readDone();
    expireOverdue();
    {
      std::lock_guard guard(commands_mutex_);
      if (stopping_ && commands_.empty()) break;
    }
  }
  // Whoever still holds a transfer sees it end; its handle leaves the multi before that
  // is cleaned up.
  auto left = std::move(active_);
  for (auto& [key, transfer] : left) {
    curl_multi_remove_handle(multi_.get(), transfer->easy());
    transfer->Finish("upstream client stopped");
  }
  left.clear();
  multi_.reset();
}

int EventLoop::waitMilliseconds() const {
  using std::chrono::milliseconds;
  std::optional<std::chrono::steady_clock::time_point> until = deadline_;
  if (!active_.empty() && (!until || next_sweep_ < *until)) until = next_sweep_;
  if (!until) return -1;
  auto left = std::chrono::ceil<milliseconds>(*until - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void EventLoop::expireOverdue() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_sweep_) return;
  next_sweep_ = now + kSweepInterval;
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

void EventLoop::runCommands() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard guard(commands_mutex_);
    batch.swap(commands_);
  }
  for (auto& command : batch) command();
}

void EventLoop::readDone() {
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

}  // namespace chat::curl
