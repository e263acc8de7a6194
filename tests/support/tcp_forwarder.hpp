#pragma once
// A loopback TCP relay to another address that a test can cut, to play a server that
// went away without touching the real one: Cut closes every relayed connection and
// closes new ones as soon as they are accepted, until Restore.
#include <cstdint>
#include <memory>
#include <string>

namespace testkit {

class TcpForwarder {
 public:
  // source_host: the address the relay connects from (another loopback address, say, so
  // that the target tells relayed peers from direct ones); empty: the system's choice.
  TcpForwarder(const std::string& target_host, uint16_t target_port,
               const std::string& source_host = {});
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  uint16_t Port() const;
  // Both return once the relay is in its new state.
  void Cut();
  void Restore();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
