#pragma once
// A plain TCP connection on loopback, for bytes a well-behaved HTTP client would not
// send (or not send yet). Every read gives up after the limit, so a server that keeps
// the connection fails a test instead of hanging it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testkit {

class RawConnection {
 public:
  explicit RawConnection(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Everything the server sends until it closes; nullopt when it is still open at the limit.
  std::optional<std::string> ReadUntilClosed();
  // At least `n` bytes, or fewer when the server closes or the limit passes first.
  std::string Read(size_t n);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace testkit
