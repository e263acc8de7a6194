// An upstream's HTTP/1.1 answer as it comes off the socket, in pieces of any size.
// Input: a chunking seed byte, then the bytes of the connection. Reading them in pieces
// must give what reading them whole gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/upstream/response_reader.hpp"
#include "check.hpp"

namespace {

struct Outcome {
  bool ok = true;
  bool done = false;
  bool reusable = false;
  long status = 0;
  std::string content_type;
  std::string body;
};

Outcome Read(std::string_view bytes, uint32_t seed) {
  chat::http1::ResponseReader reader;
  Outcome o;
  uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty() && o.ok) {
    size_t n = bytes.size();
    if (seed != 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      n = std::min<size_t>(n, 1 + state % 64);
    }
    o.ok = reader.Feed(bytes.substr(0, n), o.body);
    bytes.remove_prefix(n);
    fuzz::Check(o.ok != reader.Failed(), "Feed's answer matches Failed");
  }
  if (o.ok) o.ok = reader.End(o.body);
  fuzz::Check(o.ok || !reader.Failure().empty(), "a failure says why");
  o.done = reader.Done();
  o.reusable = reader.Reusable();
  fuzz::Check(!o.reusable || o.done, "only a finished answer leaves its connection reusable");
  if (reader.HeadDone()) {
    o.status = reader.Status();
    o.content_type = reader.ContentType();
    fuzz::Check(o.status >= 200 && o.status <= 999, "a final status");
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(bytes, 0);
  const Outcome pieces = Read(bytes, data[0] | 1u);
  fuzz::Check(whole.ok == pieces.ok, "pieces read as the whole does: success");
  fuzz::Check(whole.done == pieces.done, "pieces read as the whole does: end");
  fuzz::Check(whole.reusable == pieces.reusable, "pieces read as the whole does: reuse");
  if (whole.ok) {
    fuzz::Check(whole.body == pieces.body, "pieces read as the whole does: body");
    fuzz::Check(whole.status == pieces.status, "pieces read as the whole does: status");
    fuzz::Check(whole.content_type == pieces.content_type,
                "pieces read as the whole does: content type");
  }
  return 0;
}
