#pragma once
// One connection to the upstream that curl opens (name lookup, proxy, TLS) and then
// hands over: the HTTP exchange on it is ours. Each has a curl multi handle of its own,
// so that no other transfer's connection cache ever looks at, reuses or closes it, and
// it lives exactly as long as this object. Loop thread only.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chat/upstream/curl_handles.hpp"
#include "chat/upstream/socket_owner.hpp"

namespace chat::curl {

class EventLoop;

struct ConnectTarget {
  std::string url;
  std::string proxy;  // for CURLOPT_PROXY; unset when use_proxy is false
  bool use_proxy = false;
  std::chrono::milliseconds connect_timeout{};
  CURLSH* share = nullptr;  // the loop's name and TLS session caches
  std::string trusted;      // CA bundle path; empty: libcurl's default
};

class Connection final : public std::enable_shared_from_this<Connection>, public SocketOwner {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Empty failure: connected.
  using Connected = std::function<void(std::string failure)>;

  // Starts connecting; `done` runs once on the loop thread unless the connection is
  // destroyed first.
  static std::shared_ptr<Connection> Open(EventLoop& loop, const ConnectTarget& target,
                                          Connected done);
  Connection(Key, EventLoop& loop);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Socket() const { return fd_; }
  // Whoever waited for the connect has gone: `done` is not called.
  void Forget() { done_ = nullptr; }

  enum class Io { Done, Again, Closed, Failed };
  // One send or receive call, through curl's TLS when there is one.
  Io Send(std::string_view data, size_t& sent, std::string& failure);
  Io Recv(char* buffer, size_t size, size_t& got, std::string& failure);
  // An idle connection the server has not closed nor written to.
  bool Idle() const;
  // Whether bytes may wait in curl's TLS layer after a read.
  bool Buffered() const { return tls_; }

  void Ready(int fd, int bits) override;

 private:
  void check();
  void armTimer(long timeout_ms);
  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int OnTimer(CURLM* multi, long timeout_ms, void* self);

  EventLoop& loop_;
  Multi multi_;
  Easy easy_;
  bool added_ = false;
  bool tls_ = false;
  int fd_ = -1;
  Connected done_;
  boost::asio::steady_timer timer_;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace chat::curl
