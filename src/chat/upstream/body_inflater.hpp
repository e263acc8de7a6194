#pragma once
// Undoes a gzip or deflate Content-Encoding as the body streams in. The requests never
// ask for one; this is for a server that compresses anyway.
#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>

namespace chat::http1 {

class BodyInflater {
 public:
  BodyInflater();
  ~BodyInflater();
  BodyInflater(const BodyInflater&) = delete;
  BodyInflater& operator=(const BodyInflater&) = delete;

  // Appends what `in` inflates to; false on a broken stream (see Failure).
  bool Feed(std::string_view in, std::string& out);
  // Whether the compressed stream has reached its own end.
  bool Complete() const { return complete_; }
  const std::string& Failure() const { return failure_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool complete_ = false;
  std::string failure_;
};

}  // namespace chat::http1
