#pragma once
#include <string_view>

namespace http {

// The "Server" value of every answer, the 101 of a WebSocket upgrade included: the
// product alone, no version and no library.
inline constexpr std::string_view kServerName = "Vesperine";

}  // namespace http
