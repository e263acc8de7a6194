// Request targets and query strings. Input: the target, a zero byte, a parameter name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "check.hpp"
#include "http/url.hpp"
#include "split.hpp"

namespace {

bool Within(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return std::less_equal<>()(whole.data(), part.data()) &&
         std::less_equal<>()(part.data() + part.size(), whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = fuzz::Fields(data, size);
  const std::string_view target = fields[0];
  const std::string_view name = fields.size() > 1 ? std::string_view(fields[1]) : "q";
  auto parts = http::SplitTarget(target);
  // An absolute target without a path has the path "/".
  fuzz::Check((Within(parts.path, target) || parts.path == "/") && Within(parts.query, target),
              "parts outside the target");
  http::DecodePath(parts.path);
  http::QueryValue(parts.query, name);
  http::QueryValue(target, name);
  return 0;
}
