#pragma once
// A SOCKS5 proxy on loopback (no authentication, CONNECT only) that relays each tunnel
// to the address the client names, and counts the tunnels.
#include <cstdint>
#include <memory>

namespace testkit {

class Socks5Proxy {
 public:
  Socks5Proxy();
  ~Socks5Proxy();
  Socks5Proxy(const Socks5Proxy&) = delete;
  Socks5Proxy& operator=(const Socks5Proxy&) = delete;

  uint16_t Port() const;
  size_t Tunnels() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
