#pragma once
// A message buffer over a std::string for a WebSocket read that may wait a long time.
// The library makes room for the first bytes before it waits, as much as a whole TCP
// frame; while the string is empty this buffer offers no more than the string holds in
// place, so a socket that waits for its next message holds no heap block for it. Once
// bytes have arrived it grows like the plain string buffer.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <string>

namespace chat {

class IdleReadBuffer {
 public:
  using Inner =
      boost::asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;
  using const_buffers_type = Inner::const_buffers_type;
  using mutable_buffers_type = Inner::mutable_buffers_type;

  explicit IdleReadBuffer(std::string& data) : inner_(data, data.max_size()) {}

  std::size_t size() const { return inner_.size(); }
  std::size_t max_size() const {
    // The library asks for at most max_size() - size() bytes at a time.
    return inner_.size() == 0 ? std::min(kInPlace, inner_.max_size()) : inner_.max_size();
  }
  std::size_t capacity() const { return inner_.capacity(); }
  const_buffers_type data() const { return inner_.data(); }
  mutable_buffers_type prepare(std::size_t n) { return inner_.prepare(n); }
  void commit(std::size_t n) { inner_.commit(n); }
  void consume(std::size_t n) { inner_.consume(n); }

 private:
  // What an empty std::string of libstdc++ holds without allocating; more would only
  // cost a small block.
  static constexpr std::size_t kInPlace = 15;

  Inner inner_;
};

}  // namespace chat
