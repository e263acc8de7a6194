/*
 * Opens a connection with a private curl easy and multi pair, then moves raw bytes over it. Open
 * sets the options and adds the handle; curl's callbacks arm timer_ and the loop's socket watch,
 * whose events go back into curl and on to check. Once check sees the connect finish, it stores
 * the socket and reports through done_. Send and Recv rely on that socket, so they may be called
 * only after a report with an empty failure.
 */
#include "chat/upstream/connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "chat/upstream/event_loop.hpp"
#include "chat/upstream/trust.hpp"

namespace chat::curl {

Connection::Connection(Key, EventLoop& loop)
    : loop_(loop), multi_(curl_multi_init()), easy_(curl_easy_init()), timer_(loop.Executor()) {}

Connection::~Connection() {
  timer_.cancel();
  // The loop's owner table keeps a raw pointer to this object, so the entry must go first.
  if (fd_ >= 0) loop_.Unwatch(fd_, this);
  // Taking the handle out closes the connection (through the loop's close hook).
  if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  // Cleaned up here and not left to member destruction, which would take timer_ first although
  // curl may still call OnTimer.
  easy_.reset();
  multi_.reset();
}

std::shared_ptr<Connection> Connection::Open(EventLoop& loop, const ConnectTarget& target,
                                             Connected done) {
  auto c = std::make_shared<Connection>(Key(), loop);
  c->done_ = std::move(done);
  std::string failure;
  if (!c->multi_ || !c->easy_) failure = "out of memory";
  CURL* e = c->easy_.get();
  c->tls_ = target.url.starts_with("https:") || target.url.starts_with("HTTPS:");
  const bool ok =
      failure.empty() && Set(e, CURLOPT_URL, target.url.c_str(), failure) &&
      Set(e, CURLOPT_PROTOCOLS_STR, "http,https", failure) &&
      // curl stops once connected (and through the proxy, and the TLS handshake done).
      Set(e, CURLOPT_CONNECT_ONLY, 1L, failure) &&
      // What we speak on it; ALPN then offers nothing else.
      Set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), failure) &&
      Set(e, CURLOPT_NOSIGNAL, 1L, failure) &&
      Set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(target.connect_timeout.count()),
          failure) &&
      Set(e, CURLOPT_QUICK_EXIT, 1L, failure) && Set(e, CURLOPT_ERRORBUFFER, c->error_, failure) &&
      Set(e, CURLOPT_CLOSESOCKETFUNCTION, &EventLoop::OnCloseSocket, failure) &&
      Set(e, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&loop), failure) &&
      (!target.share || Set(e, CURLOPT_SHARE, target.share, failure)) &&
      (target.trusted.empty() || Set(e, CURLOPT_CAINFO, target.trusted.c_str(), failure)) &&
      (!target.use_proxy || (Set(e, CURLOPT_PROXY, target.proxy.c_str(), failure) &&
                             Set(e, CURLOPT_NOPROXY, "", failure)));
  if (!ok) {
    // Reported on a later turn of the loop, not from inside Open, so the caller can already hold
    // the returned pointer. The captured c keeps the connection alive until then, and the exchange
    // skips the report after a Forget.
    loop.Defer([c, failure] {
      if (auto report = std::exchange(c->done_, nullptr)) report(failure);
    });
    return c;
  }
  CURLM* m = c->multi_.get();
  curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Connection::OnSocket);
  curl_multi_setopt(m, CURLMOPT_SOCKETDATA, c.get());
  curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Connection::OnTimer);
  curl_multi_setopt(m, CURLMOPT_TIMERDATA, c.get());
  // Adding the handle makes curl ask for a timer; its expiry is what drives the first step of the
  // connect.
  if (CURLMcode rc = curl_multi_add_handle(m, e); rc != CURLM_OK) {
    loop.Defer([c, why = std::string(curl_multi_strerror(rc))] {
      if (auto report = std::exchange(c->done_, nullptr)) report(why);
    });
    return c;
  }
  c->added_ = true;
  return c;
}

int Connection::OnSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* c = static_cast<Connection*>(self);
  // Passing c as owner makes the loop send this socket's events to Ready and not to its own shared
  // multi.
  if (what == CURL_POLL_REMOVE)
    c->loop_.Unwatch(fd, c);
  else
    c->loop_.Watch(fd, what, c);
  return 0;
}

int Connection::OnTimer(CURLM*, long timeout_ms, void* self) {
  static_cast<Connection*>(self)->armTimer(timeout_ms);
  return 0;
}

void Connection::armTimer(long timeout_ms) {
  timer_.cancel();
  // Negative means curl wants no timer. Zero still goes through the wait, as curl must not be
  // called again from inside its own callback.
  if (timeout_ms < 0) return;
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    auto c = weak.lock();
    if (!c || !c->added_) return;
    int running = 0;
    curl_multi_socket_action(c->multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    c->check();
  });
}

void Connection::Ready(int fd, int bits) {
  // The report may drop the last outside reference; this one keeps the object alive until check
  // returns.
  auto keep = shared_from_this();
  int running = 0;
  curl_multi_socket_action(multi_.get(), fd, bits, &running);
  check();
}

void Connection::check() {
  if (!done_) return;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    const CURLcode result = msg->data.result;
    std::string failure;
    if (result == CURLE_OK) {
      curl_socket_t fd = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK ||
          fd == CURL_SOCKET_BAD)
        failure = "the connection is gone";
      else
        fd_ = fd;
    } else {
      failure = error_[0] ? error_ : curl_easy_strerror(result);
    }
    // The socket is ours from here on; curl waits for nothing more on it.
    timer_.cancel();
    // Emptied before the call: later events then stop at the top of check, and the report cannot
    // run twice.
    auto report = std::exchange(done_, nullptr);
    report(std::move(failure));
    return;
  }
}

Connection::Io Connection::Send(std::string_view data, size_t& sent, std::string& failure) {
  sent = 0;
  if (!tls_) {
    // May take only part: if the socket accepts 300 of 1000 bytes, the result is Done with sent at
    // 300, and the rest is left to the caller. MSG_NOSIGNAL turns a broken pipe into an error
    // instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent = static_cast<size_t>(n);
      return Io::Done;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::Again;
    failure = std::string("Send failure: ") + std::strerror(errno);
    return Io::Failed;
  }
  const CURLcode rc = curl_easy_send(easy_.get(), data.data(), data.size(), &sent);
  if (rc == CURLE_OK) return Io::Done;
  if (rc == CURLE_AGAIN) return Io::Again;
  failure = error_[0] ? error_ : curl_easy_strerror(rc);
  return Io::Failed;
}

Connection::Io Connection::Recv(char* buffer, size_t size, size_t& got, std::string& failure) {
  got = 0;
  if (!tls_) {
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return Io::Done;
    }
    // The peer has ended its side. A size of 0 would also land here, so the buffer must not be
    // empty.
    if (n == 0) return Io::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::Again;
    failure = std::string("Recv failure: ") + std::strerror(errno);
    return Io::Failed;
  }
  const CURLcode rc = curl_easy_recv(easy_.get(), buffer, size, &got);
  if (rc == CURLE_OK) return got > 0 ? Io::Done : Io::Closed;
  if (rc == CURLE_AGAIN) return Io::Again;
  failure = error_[0] ? error_ : curl_easy_strerror(rc);
  return Io::Failed;
}

bool Connection::Idle() const {
  if (fd_ < 0) return false;
  char byte;
  // Peeking takes nothing from the stream: 0 is a close, 1 is waiting data, and only "nothing yet"
  // counts as idle.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Closed, or something unasked for (a TLS alert, a stray answer): not reusable.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace chat::curl
