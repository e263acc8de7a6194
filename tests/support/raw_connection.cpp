/*
 * Wraps one blocking IPv4 socket whose timeouts, set before connecting, bound each later system
 * call. Sending and reading loop over partial transfers and retry when a signal interrupts them.
 * The descriptor is owned by the object, and -1 marks it as closed.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testkit {

RawConnection::RawConnection(uint16_t port, std::chrono::milliseconds limit) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // A limit of 1500 ms becomes 1 second and 500000 microseconds. Zero in both fields would mean no
  // timeout at all.
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    // The destructor does not run for a constructor that throws, hence the close just before.
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() { Close(); }

// May be called repeatedly: the reset to -1 keeps the destructor from closing a number that has
// since been reused.
void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> RawConnection::ReadUntilClosed() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as a close, and the bytes received before it are still returned.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return out;
    if (n < 0) return std::nullopt;  // the limit passed with the connection open
    out.append(buf, static_cast<size_t>(n));
  }
}

// May return more than `n` bytes, since each receive takes up to a full buffer. The surplus
// belongs to this result and will not show up in the next read.
std::string RawConnection::Read(size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace testkit
