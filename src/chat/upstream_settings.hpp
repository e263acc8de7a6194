#pragma once
// What the chat engine reads of the settings: where the completions service is (the "chat"
// settings row), the providers beside it (the "providers" row) and the proxy to reach them
// through (the configuration file). Filled before serving, read-only afterwards.
#include <string>
#include <vector>

#include "types/providers.hpp"

namespace chat {

struct UpstreamSettings {
  std::string api_url;
  std::string proxy_url;                   // empty: none
  std::vector<types::Provider> providers;  // checked; empty: every model goes to api_url
};

}  // namespace chat
