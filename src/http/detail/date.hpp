#pragma once
#include <string>

namespace http::detail {

// "Sun, 06 Nov 1994 08:49:37 GMT" for the given Unix time.
std::string HttpDate(long long unix_seconds);
// The current time in that form, formatted once per second per thread.
const std::string& CurrentHttpDate();

}  // namespace http::detail
