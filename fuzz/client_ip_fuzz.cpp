// The client-address rule. Input: peer, X-Forwarded-For and X-Real-IP, zero-separated.
#include <cstddef>
#include <cstdint>

#include "http/client_ip.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = fuzz::Fields(data, size);
  // Pads with empty strings or drops extras, so the three indexes below exist even when the input
  // holds no zero byte.
  fields.resize(3);
  http::ResolveClientIP(fields[0], fields[1], fields[2]);
  http::ResolveClientIP("10.0.0.1", fields[0], fields[1]);
  http::ResolveClientIP("::ffff:127.0.0.1", fields[1], fields[2]);
  return 0;
}
