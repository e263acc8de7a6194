#pragma once
// Whoever reacts when a socket of a curl loop's epoll set is ready: one connection's
// curl while it connects, or the exchange that reads and writes the socket itself.
namespace chat::curl {

class SocketOwner {
 public:
  // bits: CURL_CSELECT_IN / _OUT / _ERR.
  virtual void Ready(int fd, int bits) = 0;

 protected:
  ~SocketOwner() = default;
};

}  // namespace chat::curl
