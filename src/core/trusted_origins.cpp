/*
 * Compares origins as exact text, so a listed entry must match scheme, host, port and letter case.
 */
#include "core/trusted_origins.hpp"

#include <algorithm>

#include "http/origin.hpp"

namespace core {

bool TrustedOrigins::Contains(std::string_view origin) const {
  if (origin.empty()) return false;
  if (loopback && http::IsLoopbackOrigin(origin)) return true;
  return std::find(listed.begin(), listed.end(), origin) != listed.end();
}

}  // namespace core
