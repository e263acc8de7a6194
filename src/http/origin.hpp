#pragma once
// Browser origins ("scheme://host[:port]") as the cross-site checks compare them.
#include <string_view>

namespace http {

// http://localhost, http://127.0.0.1 and http://[::1], with any port or none.
bool IsLoopbackOrigin(std::string_view origin);

// True when an http or https origin names the host and port of a Host header, letter
// case and the scheme's default port aside.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

}  // namespace http
