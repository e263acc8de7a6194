#pragma once
// The "providers" settings row: upstream services beside the "chat" row's address, each
// serving the models it names (an entry ending in "-" names every model it begins).
#include <boost/describe/class.hpp>
#include <string>
#include <vector>

namespace types {

struct Provider {
  std::string Name;
  std::string Kind;  // "openai", "azure", "anthropic" or "gemini"
  std::string BaseUrl;
  std::string Proxy;  // empty: the configuration file's proxy
  std::vector<std::string> Models;
  bool operator==(const Provider&) const = default;
};
BOOST_DESCRIBE_STRUCT(Provider, (), (Name, Kind, BaseUrl, Proxy, Models))

struct ProvidersConfig {
  std::vector<Provider> Providers;
};
BOOST_DESCRIBE_STRUCT(ProvidersConfig, (), (Providers))

inline constexpr const char* kProvidersKey = "providers";

}  // namespace types
