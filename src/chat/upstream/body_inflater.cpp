#include "chat/upstream/body_inflater.hpp"

namespace chat::http1 {

namespace {
// 15 window bits, +32: a gzip or a zlib header, whichever the stream starts with.
constexpr int kAnyHeader = 15 + 32;
constexpr size_t kOutStep = 16 * 1024;
}  // namespace

BodyInflater::BodyInflater() {
  ready_ = inflateInit2(&stream_, kAnyHeader) == Z_OK;
  if (!ready_) failure_ = "cannot start inflating the body";
}

BodyInflater::~BodyInflater() {
  if (ready_) inflateEnd(&stream_);
}

bool BodyInflater::Feed(std::string_view in, std::string& out) {
  if (!ready_) return false;
  if (complete_) {
    if (in.empty()) return true;
    failure_ = "bytes after the end of the compressed body";
    return false;
  }
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream_.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    const size_t before = out.size();
    out.resize(before + kOutStep);
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream_.avail_out = static_cast<uInt>(kOutStep);
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    const bool room_left = stream_.avail_out > 0;
    out.resize(before + (kOutStep - stream_.avail_out));
    if (rc == Z_STREAM_END) {
      complete_ = true;
      if (stream_.avail_in > 0) {
        failure_ = "bytes after the end of the compressed body";
        return false;
      }
      return true;
    }
    // No progress possible: every byte given is taken, the next must come first.
    if (rc == Z_BUF_ERROR && stream_.avail_in == 0) return true;
    if (rc != Z_OK) {
      failure_ = std::string("cannot inflate the body: ") + (stream_.msg ? stream_.msg : "error");
      return false;
    }
    // A full buffer may leave output inside zlib even when all input is taken.
    if (room_left && stream_.avail_in == 0) return true;
  }
}

}  // namespace chat::http1
