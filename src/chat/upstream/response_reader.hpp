#pragma once
// Reads one HTTP/1.1 response off a connection as its bytes arrive, in pieces of any
// size: the status line and headers, then the body by its framing (Content-Length,
// chunked, or up to the connection's end), decoded when the server compressed it.
// Interim (1xx) answers are skipped.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/upstream/body_inflater.hpp"

namespace chat::http1 {

// Past this the head of a response (or a chunked body's trailers) is refused.
inline constexpr size_t kHeadLimit = 64 * 1024;

class ResponseReader {
 public:
  ResponseReader();
  ~ResponseReader();
  ResponseReader(ResponseReader&&) noexcept;
  ResponseReader& operator=(ResponseReader&&) noexcept;

  // Takes the next bytes of the connection and appends the body bytes among them to
  // `body`. false: the response is malformed (Failure says how); nothing more is taken.
  bool Feed(std::string_view bytes, std::string& body);
  // The connection has ended. false when that cuts the response short.
  bool End(std::string& body);

  bool HeadDone() const { return head_done_; }
  bool Done() const { return state_ == State::Done; }
  bool Failed() const { return state_ == State::Failed; }
  long Status() const { return status_; }
  const std::string& ContentType() const { return content_type_; }
  // Nothing has come yet: a connection that ends now gave no answer at all.
  bool Untouched() const { return !touched_; }
  // The response ended by its own framing, the server keeps the connection open and
  // nothing followed: the connection can carry the next request.
  bool Reusable() const;
  const std::string& Failure() const { return failure_; }

 private:
  enum class State { Head, Body, Done, Failed };
  enum class Framing { Length, Chunked, Close };
  enum class Chunk { Size, Data, DataEnd, Trailers };

  bool fail(std::string why);
  // Consumes from bytes; returns the count taken.
  // Takes bytes up to the end of the next line; once the line is whole, sets `line` to it
  // (without its CR LF). Past `limit` bytes since head_size_ was last cleared, fails with
  // `too_long`.
  size_t nextLine(std::string_view bytes, size_t limit, std::string_view too_long,
                  std::optional<std::string_view>& line);
  size_t head(std::string_view bytes);
  bool headLine(std::string_view line);
  bool headEnd();
  size_t body(std::string_view bytes, std::string& out);
  size_t chunked(std::string_view bytes, std::string& out);
  bool emit(std::string_view data, std::string& out);
  bool finish();

  State state_ = State::Head;
  Framing framing_ = Framing::Close;
  Chunk chunk_ = Chunk::Size;
  bool touched_ = false;
  bool head_done_ = false;  // a final status and its headers are in
  bool status_seen_ = false;
  bool keep_alive_ = true;
  bool extra_ = false;  // bytes after the response
  long status_ = 0;
  std::string content_type_;
  std::string content_encoding_;
  std::string transfer_encoding_;
  bool has_length_ = false;
  unsigned long long length_ = 0;  // what is left of the body, or of the current chunk
  std::string line_;               // a line not yet complete
  size_t head_size_ = 0;
  std::unique_ptr<BodyInflater> inflater_;
  std::string failure_;
};

}  // namespace chat::http1
