#include "chat/upstream/proxy.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace chat {

ProxyChoice ChooseProxy(std::string_view setting) {
  if (setting.empty()) return {};
  auto parsed = boost::urls::parse_uri(setting);
  if (!parsed || parsed->host().empty()) return {ProxyChoice::Mode::Direct, {}};
  boost::urls::url url(*parsed);
  // Names are resolved by a SOCKS5 proxy, not here: a local resolver is often the very
  // thing the proxy is there to avoid.
  if (url.scheme() == "socks5") url.set_scheme("socks5h");
  return {ProxyChoice::Mode::Fixed, std::string(url.buffer())};
}

std::string RedactProxy(std::string_view setting) {
  auto parsed = boost::urls::parse_uri(setting);
  if (!parsed) {
    // Not a URL, so no known place for a password: show only what cannot be one.
    auto at = setting.rfind('@');
    return at == std::string_view::npos ? std::string(setting)
                                        : "xxxxx" + std::string(setting.substr(at));
  }
  if (!parsed->has_password()) return std::string(setting);
  boost::urls::url url(*parsed);
  url.set_password("xxxxx");
  return std::string(url.buffer());
}

}  // namespace chat
