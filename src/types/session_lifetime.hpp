#pragma once
// The longest a login lasts, whatever the cookie settings say: the cookie store refuses
// older cookies and the shared session stores let their entries expire after it.
#include <cstdint>

namespace types {

inline constexpr int64_t kLongestSessionSeconds = 30 * 24 * 3600;

}  // namespace types
