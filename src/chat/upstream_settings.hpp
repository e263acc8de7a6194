#pragma once
// What the chat engine reads of the settings: where the completions service is (the "chat"
// settings row) and the proxy to reach it through (the configuration file). Filled before
// serving, read-only afterwards.
#include <string>

namespace chat {

struct UpstreamSettings {
  std::string api_url;
  std::string proxy_url;  // empty: none
};

}  // namespace chat
