#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Origins other than the server's own whose pages may use the API with the user's
// cookie: those listed in [Http] AllowedOrigins and, in debug mode, loopback ones.
struct TrustedOrigins {
  std::vector<std::string> listed;
  bool loopback = false;

  bool Contains(std::string_view origin) const;
};

}  // namespace core
