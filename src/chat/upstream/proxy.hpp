#pragma once
// How the proxy setting turns into connection handling.
#include <string>
#include <string_view>

namespace chat {

struct ProxyChoice {
  enum class Mode {
    Environment,  // no setting: the proxy variables of the process environment apply
    Direct,       // a setting that is not a URL: no proxy at all
    Fixed,        // every connection through `url`
  };
  Mode mode = Mode::Environment;
  std::string url;
};

ProxyChoice ChooseProxy(std::string_view setting);

// The setting as it may appear in a log line: a password becomes "xxxxx".
std::string RedactProxy(std::string_view setting);

}  // namespace chat
